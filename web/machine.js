// The one interpreter of the player's state machine ("machine" of `pbcinfo --play --json`,
// described in docs/player-machine.md). It applies the machine and keeps the model's clock
// in sectors; it holds no model of its own and every text it says comes from the machine.
// Pure: no DOM and no timers. The page's clock calls timeUp() when current().sectors have
// passed; node runs it instantly with start(keys) and timeUp() until the walk ends.

const SECTORS_PER_SECOND = 75;
// The events that end the model's walk.
const ENDS = new Set(["stop", "loop", "forever", "random"]);

function randomPick(choices) {
  return choices[Math.floor(Math.random() * choices.length)];
}

export function createPlayer(machine, { pick = randomPick } = {}) {
  const states = machine.states;
  let t = 0; // the model's clock, in sectors
  let cur = null; // the state now playing
  let curId = null;
  let stuck = false; // looping silently through lists that take no time: held until a key
  let lastLid = 0;
  let script = []; // the script keys still to take
  let taken = 0; // keys taken so far, script and live (the loop check counts them)
  let entered = new Set(); // "state id#keys taken" of the lists entered
  let ended = false; // the model's walk has ended
  let silent = false; // looping after the walk said so: no events until a key
  let since = 0; // the clock when the current state's time started
  let pending = null; // a delayed key's edge: {edge, index, lid}

  const player = {
    walk: [],
    onEvent: null,
    onState: null,
    start,
    current,
    press,
    timeUp,
    jump,
  };

  function say(ev, lid) {
    if (silent) return;
    const e = {
      time: Number((t / SECTORS_PER_SECOND).toFixed(2)),
      sectors: t,
      lid,
      event: ev.event,
      text: ev.text,
    };
    if (ev.to) e.to = ev.to;
    player.walk.push(e);
    if (ENDS.has(ev.event)) {
      ended = true;
      script = [];
    }
    if (player.onEvent) player.onEvent(e);
  }

  function settle() {
    if (player.onState) player.onState(current());
  }

  // Says an edge's events from `index` on and goes where it leads; a delayed event holds
  // the edge until timeUp().
  function follow(edge, lid, index = 0) {
    for (let i = index; i < edge.events.length; ++i) {
      const ev = edge.events[i];
      if (ev.delay && !(pending && pending.index === i)) {
        pending = { edge, index: i, lid };
        settle();
        return;
      }
      if (ev.delay) {
        pending = null;
        t += ev.delay;
      }
      say(ev, lid);
    }
    if (edge.stays) return;
    if (edge.to === "random") {
      const k = pick(Object.keys(edge.choices));
      follow(edge.choices[k], lid);
      return;
    }
    if (edge.to === null || edge.to === undefined) {
      cur = null;
      curId = null;
      settle();
      return;
    }
    enter(edge.to);
  }

  function enter(id) {
    const st = states[id];
    lastLid = st.lid;
    if (st.list && silent) {
      // A loop whose lists take no time would go round at once for ever: it holds here.
      const seen = id + "@" + t;
      if (entered.has(seen)) {
        cur = st;
        curId = id;
        stuck = true;
        settle();
        return;
      }
      entered.add(seen);
    }
    if (st.list && !silent) {
      const seen = id + "#" + taken;
      if (entered.has(seen)) {
        say(machine.loop, st.lid);
        silent = true; // the disc goes round again; nothing new to say until a key
      } else {
        entered.add(seen);
      }
    }
    cur = st;
    curId = id;
    for (const ev of st.before) say(ev, st.lid);
    if (st.moment && !takeScript(st)) return;
    for (const ev of st.after) say(ev, st.lid);
    since = t;
    if (st.sectors === 0) {
      timeUp();
      return;
    }
    settle();
  }

  function keyEdge(st, name) {
    if (st.keys[name]) return st.keys[name];
    if (/^[1-9][0-9]?$/.test(name))
      return { events: [{ event: "ignored", text: st.number.replace("#", name) }], stays: true };
    return null;
  }

  // Takes script keys at a moment until one leads elsewhere (false) or the time may pass
  // (true). A state that only a key ends, with no key left, says so.
  function takeScript(st) {
    while (script.length > 0) {
      const k = script.shift();
      ++taken;
      if (k === "wait" && !st.keys.wait) return true;
      const edge = keyEdge(st, k);
      if (!edge) continue;
      if (edge.stays) {
        for (const ev of edge.events) say(ev, st.lid);
        continue;
      }
      follow(edge, st.lid);
      return false;
    }
    if (st.sectors === null && !ended) say(st.forever, st.lid);
    return true;
  }

  function start(scriptKeys = []) {
    t = 0;
    cur = null;
    lastLid = 0;
    script = [...scriptKeys];
    taken = 0;
    entered = new Set();
    ended = false;
    silent = false;
    pending = null;
    stuck = false;
    player.walk.length = 0;
    for (const ev of machine.start_events) say(ev, 0);
    if (machine.start === null) {
      ended = true;
      settle();
      return;
    }
    enter(machine.start);
  }

  function current() {
    const base = {
      lid: lastLid,
      id: cur ? curId : null,
      show: cur ? cur.show : null,
      loops: cur && cur.loops !== undefined ? cur.loops : null,
      sectors: null,
      keys: [],
      ended,
      waitingForDelay: pending !== null,
      time: t,
    };
    if (pending) {
      base.sectors = pending.edge.events[pending.index].delay;
    } else if (cur) {
      base.sectors = stuck ? null : cur.sectors;
      if (cur.moment)
        base.keys = Object.keys(cur.keys).filter((k) => !cur.keys[k].stays);
    }
    return base;
  }

  // A live action takes over from the script and ends a loop's silence.
  function live(elapsed) {
    script = [];
    ++taken;
    silent = false;
    stuck = false;
    const most = cur && cur.sectors !== null ? cur.sectors : Infinity;
    t = since + Math.max(0, Math.min(elapsed || 0, most));
  }

  function press(name, elapsed = 0) {
    if (pending || !cur || !cur.moment) return false;
    const edge = keyEdge(cur, name);
    if (!edge) return false;
    const st = cur;
    live(elapsed);
    follow(edge, st.lid);
    if (edge.stays) t = since;
    return !edge.stays;
  }

  function jump(lid, elapsed = 0) {
    const l = machine.lists[String(lid)];
    if (!l || pending) return false;
    live(elapsed);
    say(l.jump, cur ? cur.lid : lastLid);
    enter(l.state);
    return true;
  }

  function timeUp() {
    if (pending) {
      follow(pending.edge, pending.lid, pending.index);
      return;
    }
    if (!cur || cur.sectors === null || stuck) return;
    const st = cur;
    t = since + st.sectors;
    follow(st.time, st.lid);
  }

  return player;
}
