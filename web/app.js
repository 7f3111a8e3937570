// The navigator page: runs the player's state machine from play.json (web/machine.js is its
// one interpreter), keeps the clock, shows the play items, and draws the navigation.
import { createPlayer } from './machine.js';

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
const speed = positive(Number(params.get('speed')), 1);
const scriptKeys = (params.get('keys') || '').split(',').map((k) => k.trim()).filter(Boolean);
const autostart = params.has('autostart');
const SECTORS_PER_SECOND = 75;
const HEADROOM = 4; // seconds of a stream read ahead of the picture
const CHUNK = 64 * 1024; // bytes of a stream read at a time
const NAMED_KEYS = { n: 'next', p: 'prev', r: 'return', d: 'default' };

let disc = null; // disc.json
let machine = null; // play.json's "machine"
let itemText = {}; // play item number -> its words in play.json's "items"
let player = null;
let timer = null;
let countdown = null; // {start, ms, sectors, label}
let screen = { id: null, item: null, video: null };
let audioKeeper = null;
let lastState = null;
let stateStarted = 0; // performance.now() when the current state's time started

// The test interface: the events shown and the state now.
const walk = [];
window.pbcmend = {
  walk,
  notes: [],
  speed,
  state: () => {
    const c = player ? player.current() : null;
    const sound = window.JSMpeg?.AudioOutput?.WebAudio?.CachedContext?.state ?? 'none';
    const played = screen.video ? screen.video.currentTime : null;
    return c ? { ...c, showing: screen.item, sound, played } : { lid: null, id: null, ended: false, sound };
  },
};

function positive(n, fallback) {
  return Number.isFinite(n) && n > 0 ? n : fallback;
}

function clockText(sectors) {
  const s = Math.floor(sectors / SECTORS_PER_SECOND);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
}

async function load() {
  const get = async (url) => {
    const r = await fetch(url);
    if (!r.ok) throw new Error(`${url}: HTTP ${r.status}`);
    return r.json();
  };
  const [d, play] = await Promise.all([get('disc.json'), get('play.json')]);
  disc = d;
  machine = play.machine;
  if (!machine) throw new Error('play.json has no "machine"');
  itemText = Object.fromEntries((play.items || []).map((i) => [String(i.item), i.text]));
  showDisc();
  drawGraph();
  const start = $('start');
  start.disabled = false;
  start.textContent = '▶ Start';
  start.addEventListener('click', () => begin(true));
  if (autostart) begin(false);
}

function showDisc() {
  const kind = disc.svcd ? 'Super Video CD' : 'Video CD';
  const album = disc.album || disc.image || kind;
  $('album').textContent = album;
  document.title = `${album} · ${kind} navigator`;
  // JSMpeg decodes MPEG-1 only: the server encodes a Super Video CD's MPEG-2 again, smaller.
  $('preview').hidden = !disc.svcd;
  $('preview').textContent = disc.svcd
    ? 'Super Video CD: shown as an MPEG-1 preview at reduced resolution' : '';
  $('volume').textContent =
    disc.volumes ? `volume ${disc.volume} of ${disc.volumes}${disc.after ? ' · as the mend leaves it' : ''}` : '';
  $('image').textContent = [disc.image, disc.table].filter(Boolean).join(' · ');
}

// Starts the player; from a click, the sound may start too (browsers want a gesture).
function begin(gesture) {
  if (player) return;
  $('overlay').hidden = true;
  if (gesture) keepAudio();
  startPlayer(machine, scriptKeys);
}

// One audio output kept for the whole page, so that the context made in the click stays
// open (and allowed to play) while the players of the items come and go.
function keepAudio() {
  if (audioKeeper || !window.JSMpeg?.AudioOutput?.WebAudio?.IsSupported?.()) return;
  try {
    audioKeeper = new JSMpeg.AudioOutput.WebAudio();
    audioKeeper.unlock?.();
    audioKeeper.context.resume?.();
  } catch (err) {
    console.warn('no sound:', err);
  }
}

function startPlayer(m, keys) {
  player = createPlayer(m, { pick });
  player.onEvent = (ev) => addEvent(ev);
  player.onState = () => stateChanged();
  player.start(keys);
  if (!lastState) stateChanged();
}

// A random selection: the page picks one of the selections and says which.
function pick(choices) {
  const keys = Array.isArray(choices) ? choices : Object.keys(choices);
  const key = keys[Math.floor(Math.random() * keys.length)];
  note(`random: the page picked selection ${key} of ${keys.join(', ')}`);
  return key;
}

function addEvent(ev) {
  const e = { ...ev };
  walk.push(e);
  const lid = e.lid ? `LID ${e.lid}` : '-';
  line(`${clockText(e.sectors ?? 0)}  ${lid}  ${e.text}`, `ev ev-${e.event}`);
  $('now').textContent = `${lid} · ${e.text}`;
}

function note(text) {
  window.pbcmend.notes.push(text);
  line(`          ${text}`, 'note');
}

function line(text, cls) {
  const list = $('walk');
  const li = document.createElement('li');
  li.className = cls;
  li.textContent = text;
  list.append(li);
  list.scrollTop = list.scrollHeight;
}

// After each change of state: the screen, the remote, the graph, and the clock.
function stateChanged() {
  const cur = player.current();
  lastState = cur;
  stateStarted = performance.now();
  stopTimer();
  showItem(cur);
  showRemote(cur);
  showAreas(cur);
  highlight(cur.lid);
  if (stopped(cur)) {
    if (!walk.length) $('now').textContent = 'nothing to play';
    return;
  }
  if (cur.sectors != null) {
    const ms = (cur.sectors / SECTORS_PER_SECOND / speed) * 1000;
    timer = setTimeout(() => {
      timer = null;
      player.timeUp();
    }, ms);
    startCountdown(cur, ms);
  }
}

// Nothing plays any more (the walk's end events, such as a loop, need not stop the player).
function stopped(cur) {
  return cur.id == null && !cur.waitingForDelay;
}

// The model's time, in sectors, since the current state's time started.
function elapsed() {
  return Math.round(((performance.now() - stateStarted) / 1000) * speed * SECTORS_PER_SECOND);
}

function stopTimer() {
  if (timer) clearTimeout(timer);
  timer = null;
  countdown = null;
  $('countdown').hidden = true;
}

function entersList(id) {
  return !!machine.states[id]?.list;
}

// The countdown shows while a wait or a timeout runs (not while an item plays).
function startCountdown(cur, ms) {
  const st = machine.states[cur.id] || {};
  const first = st.time?.events?.[0]?.event;
  const timed = first === 'timeout' || cur.waitingForDelay || !cur.show || cur.show.kind !== 'motion';
  if (!timed) return;
  const label = cur.waitingForDelay ? 'the key waits for the background:'
    : first === 'timeout' ? 'timeout in' : 'wait ends in';
  countdown = { start: performance.now(), ms, sectors: cur.sectors, label };
  $('countdown-label').textContent = label;
  $('countdown').hidden = false;
  tick();
}

function tick() {
  if (!countdown) return;
  const c = countdown;
  const done = Math.min((performance.now() - c.start) / c.ms, 1);
  const left = (c.sectors / SECTORS_PER_SECOND) * (1 - done);
  $('countdown-value').textContent = `${left.toFixed(1)} s`;
  $('countdown-bar').style.width = `${(1 - done) * 100}%`;
  if (done < 1) requestAnimationFrame(tick);
}

// The screen: motion through JSMpeg on the canvas, stills as pictures.
function showItem(cur) {
  const show = cur.show;
  if (stopped(cur)) {
    stopVideo();
    setScreen('blank', 'playback stopped: click a list on the graph to play it');
    screen = { id: cur.id, item: null, video: null };
    return;
  }
  if (!show) {
    // nothing new to show: the last picture stays, as on a player
    screen.video?.pause();
    screen.id = cur.id;
    return;
  }
  const same = show.item === screen.item && (cur.id === screen.id || !entersList(cur.id));
  screen.id = cur.id;
  if (same) return;
  const item = disc.items?.[String(show.item)];
  stopVideo();
  screen.item = show.item;
  if (!item || show.kind === 'none') {
    setScreen('blank', item ? 'no picture' : `item ${show.item} cannot be played`);
    return;
  }
  if (item.kind === 'still' || show.kind === 'still') {
    const img = $('still');
    img.src = item.url;
    img.alt = `still item ${show.item}`;
    setScreen('still');
    return;
  }
  setScreen('video');
  // An item that loops keeps its whole stream to go round again; one that plays once keeps
  // only the few seconds ahead of the picture, whatever its length.
  const loop = (cur.loops ?? 1) > 1;
  const video = new JSMpeg.Player(item.url, {
    canvas: $('video'),
    source: loop ? StreamSource : OnceSource,
    autoplay: true,
    audio: true,
    loop,
    disableGl: true, // the 2D canvas reads back for screenshots and needs no GPU
    decodeFirstFrame: false, // the last picture stays when the item ends
    pauseWhenHidden: false,
    ...(loop ? {} : { videoBufferSize: 4 << 20, audioBufferSize: 1 << 20 }),
  });
  if (!loop) {
    // the buffers were made for a stream; the clock is a file's (the stream's own time)
    video.options.streaming = false;
    video.source.player = video;
  }
  screen.video = video;
}

function setScreen(which, text) {
  const shown = which === 'blank' ? '' : itemText[String(screen.item)] || `item ${screen.item}`;
  $('showing').textContent = shown ? `on the screen: ${shown}` : '';
  $('video').hidden = which !== 'video';
  $('still').hidden = which !== 'still';
  $('blank').hidden = which !== 'blank';
  if (text) $('blank').textContent = text;
  $('screen').dataset.showing = which;
}

function stopVideo() {
  if (!screen.video) return;
  try {
    screen.video.destroy();
  } catch (err) {
    console.warn('stopping the video:', err);
  }
  screen.video = null;
}

// A JSMpeg source over fetch: works with responses of unknown length (chunked) and servers
// without Range requests, and reads only a few seconds ahead of the picture.
class StreamSource {
  constructor(url, options) {
    this.url = url;
    this.destination = null;
    this.streaming = false; // a file: JSMpeg keeps the time by the stream's own clock
    this.completed = false;
    this.established = false;
    this.progress = 0;
    this.aborted = false;
    this.reading = false;
    this.reader = null;
    this.byob = false;
    this.loaded = 0;
    this.headroom = 0;
    this.abort = new AbortController();
    this.onEstablishedCallback = options.onSourceEstablished;
    this.onCompletedCallback = options.onSourceCompleted;
    this.hookOnEstablished = options.hookOnEstablished;
  }

  connect(destination) {
    this.destination = destination;
  }

  start() {
    fetch(this.url, { signal: this.abort.signal })
      .then((res) => {
        if (!res.ok) throw new Error(`${this.url}: HTTP ${res.status}`);
        // chunks of a known size where the browser can (a "byob" reader), so that no more
        // than a chunk arrives past what was asked for
        try {
          this.reader = res.body.getReader({ mode: 'byob' });
          this.byob = true;
        } catch {
          this.reader = res.body.getReader();
        }
        this.pull();
      })
      .catch((err) => this.fail(err));
  }

  pull() {
    if (this.reading || this.aborted || this.completed || !this.reader) return;
    this.reading = true;
    const read = this.byob ? this.reader.read(new Uint8Array(CHUNK)) : this.reader.read();
    read
      .then(({ done, value }) => {
        this.reading = false;
        if (this.aborted) return;
        if (done) {
          this.completed = true;
          this.progress = 1;
          this.establish();
          this.onCompletedCallback?.(this);
          return;
        }
        this.loaded += value.byteLength;
        this.destination?.write(value);
        this.wrote();
        if (this.loaded >= CHUNK) this.establish();
        // until the picture starts, read on; then JSMpeg's frames ask for more (resume)
        if (!this.established) this.pull();
      })
      .catch((err) => this.fail(err));
  }

  wrote() {}

  establish() {
    if (this.established) return;
    this.established = true;
    this.progress = 1;
    this.hookOnEstablished?.();
    this.onEstablishedCallback?.(this);
  }

  // JSMpeg tells how many seconds of the stream are ahead of the picture.
  resume(headroom) {
    this.headroom = headroom;
    if (headroom < HEADROOM) this.pull();
  }

  fail(err) {
    if (this.aborted) return;
    console.error('media:', err.message || err);
    $('now').textContent = `cannot play ${this.url}`;
  }

  destroy() {
    this.aborted = true;
    this.abort.abort();
  }
}

// The same for an item played once: JSMpeg's decoders drop what they have read (their
// buffers "evict"), and the source reads on while less than HEADROOM seconds of the stream
// are ahead of the time played.
class OnceSource extends StreamSource {
  constructor(url, options) {
    super(url, options);
    this.streaming = true; // asks JSMpeg for buffers that drop what is read
    this.player = null;
    this.firstTime = null;
  }

  // the stream's time at its start (near enough: that of the first chunk's last packet)
  wrote() {
    if (this.firstTime === null) this.firstTime = this.destination.currentTime;
  }

  resume() {
    const played = this.player ? this.player.currentTime : 0;
    this.headroom = this.destination.currentTime - this.firstTime - played;
    if (this.headroom < HEADROOM) this.pull();
  }
}

// The remote: the current menu's selections and the four keys.
function showRemote(cur) {
  const leads = new Set(cur.keys || []);
  const digits = [...leads].filter((k) => /^\d+$/.test(k)).sort((a, b) => a - b);
  const box = $('selections');
  box.replaceChildren(
    ...digits.map((k) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.key = k;
      b.textContent = k;
      b.title = `selection ${k}`;
      return b;
    }),
  );
  box.hidden = digits.length === 0;
  for (const b of document.querySelectorAll('.keys button')) {
    b.classList.toggle('leads', leads.has(b.dataset.key));
    b.disabled = stopped(cur);
  }
}

// The hotspot areas of the list playing now (disc.json's, 0 to 255 across and down the
// picture), over the screen; a click on one presses its key.
function showAreas(cur) {
  const box = $('areas');
  const areas = stopped(cur) ? null : disc.areas?.[String(cur.lid)];
  box.hidden = !areas;
  box.replaceChildren(
    ...(areas || []).map(({ key, area: [x1, y1, x2, y2] }) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.key = key;
      b.title = /^\d+$/.test(key) ? `selection ${key}` : key;
      b.setAttribute('aria-label', `hotspot: ${b.title}`);
      Object.assign(b.style, {
        left: `${(x1 / 256) * 100}%`,
        top: `${(y1 / 256) * 100}%`,
        width: `${((x2 - x1 + 1) / 256) * 100}%`,
        height: `${((y2 - y1 + 1) / 256) * 100}%`,
      });
      return b;
    }),
  );
}

function press(key) {
  if (!player) begin(true);
  if (stopped(player.current())) return;
  if (player.press(key, elapsed()) === false) flash(`${key}: not taken now`);
}

function flash(text) {
  const t = $('typed');
  t.textContent = text;
  setTimeout(() => { if (t.textContent === text) t.textContent = ''; }, 1500);
}

document.addEventListener('click', (e) => {
  const b = e.target.closest('button[data-key]');
  if (b) press(b.dataset.key);
});

// Digits: a second digit within a second makes one number with the first; a digit that no
// two-digit selection starts with is pressed at once.
let typed = { digits: '', timer: null };
function typeDigit(d) {
  clearTimeout(typed.timer);
  const digits = typed.digits + d;
  const keys = player ? player.current().keys || [] : [];
  const longer = keys.some((k) => /^\d+$/.test(k) && k.length > digits.length && k.startsWith(digits));
  if (digits.length >= 2 || !longer) {
    typed.digits = '';
    $('typed').textContent = '';
    press(String(Number(digits)));
    return;
  }
  typed.digits = digits;
  $('typed').textContent = `${digits}_`;
  typed.timer = setTimeout(() => {
    typed.digits = '';
    $('typed').textContent = '';
    press(String(Number(digits)));
  }, 1000);
}

document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey || !machine) return;
  if (e.target.closest?.('input, textarea, select')) return;
  if (/^[0-9]$/.test(e.key)) {
    e.preventDefault();
    if (!player) begin(true);
    typeDigit(e.key);
  } else if (NAMED_KEYS[e.key.toLowerCase()]) {
    e.preventDefault();
    press(NAMED_KEYS[e.key.toLowerCase()]);
  }
});

// The navigation graph (Graphviz in the page), with the current list marked.
let nodeOfLid = {};
let lidOfNode = {};
async function drawGraph() {
  const box = $('graph');
  nodeOfLid = disc.nodes || {};
  lidOfNode = Object.fromEntries(Object.entries(nodeOfLid).map(([lid, n]) => [n, Number(lid)]));
  if (!disc.dot) {
    box.textContent = 'no navigation';
    return;
  }
  try {
    const viz = await Viz.instance();
    const svg = viz.renderSVGElement(disc.dot);
    svg.removeAttribute('width');
    svg.removeAttribute('height');
    svg.setAttribute('role', 'img');
    for (const g of svg.querySelectorAll('g.node')) {
      const name = g.querySelector('title')?.textContent;
      g.dataset.node = name;
      const lid = lidOfNode[name];
      if (lid == null) continue;
      g.classList.add('list');
      g.setAttribute('tabindex', '0');
      g.setAttribute('role', 'button');
      g.setAttribute('aria-label', `jump to LID ${lid}`);
      const go = () => jump(lid);
      g.addEventListener('click', go);
      g.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          e.stopPropagation();
          go();
        }
      });
    }
    box.replaceChildren(svg);
    if (player) highlight(player.current().lid);
  } catch (err) {
    box.textContent = 'the navigation cannot be drawn';
    console.error('graph:', err);
  }
}

function highlight(lid) {
  const name = nodeOfLid[String(lid)];
  for (const g of document.querySelectorAll('#graph g.node')) {
    g.classList.toggle('current', name != null && g.dataset.node === name);
  }
}

// Direct list access: the player goes to the list as a player's list number would.
function jump(lid) {
  if (!player) {
    $('overlay').hidden = true;
    keepAudio();
    startPlayer(machine, []);
  }
  if (!player.jump(lid, elapsed())) flash(`LID ${lid}: not now`);
}

load().catch((err) => {
  console.error(err);
  $('start').textContent = 'cannot load the disc';
  $('now').textContent = String(err.message || err);
});
