// web/machine.js against the player model: for each authored disc (as authored and as the
// mend leaves it) and a table of key scripts, the machine of `pbcinfo --play --json`, run
// instantly (start(keys), then timeUp() until the walk ends), says the walk's events; so do
// the synthetic discs of the player's tests, whose documents pbcmend_tests writes. Then what
// the live player does once the walk has ended.
//
//   node machine.test.mjs MACHINE_JS PBCINFO DISC_DIR NAVIGATION_TXT PBCMEND_TESTS
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [machinePath, pbcinfo, discDir, navigationTxt, unitTests] = process.argv.slice(2);
const { createPlayer } = await import(pathToFileURL(machinePath).href);

let failures = 0;
let compared = 0;
function fail(what, detail) {
  ++failures;
  console.log(`FAIL ${what}\n  ${detail}`);
}

// The first choice, so that runs repeat.
const first = (choices) => choices[0];

// Runs the machine as the walk does; the player afterwards.
function run(doc, keys = doc.keys) {
  const p = createPlayer(doc.machine, { pick: first });
  p.start(keys);
  for (let i = 0; i < 100000 && !p.current().ended; ++i) p.timeUp();
  return p;
}

const FIELDS = ["time", "sectors", "lid", "event", "text", "to"];

function compare(what, doc) {
  ++compared;
  if (doc.end === "limit") return; // the machine has no step limit
  const p = run(doc);
  const walk = p.walk;
  for (let i = 0; i < doc.events.length; ++i) {
    const a = doc.events[i];
    const b = walk[i];
    if (!b) return fail(what, `event ${i} missing: ${JSON.stringify(a)}`);
    for (const f of FIELDS)
      if (a[f] !== b[f])
        return fail(what, `event ${i}: ${JSON.stringify(b)}\n  the model: ${JSON.stringify(a)}`);
  }
  // After a random timeout the player says the selection it took, and nothing else ends.
  const extra = walk.slice(doc.events.length);
  if (doc.end === "random") {
    if (extra.length === 0 || extra[0].event !== "pick")
      fail(what, `no pick after the random timeout: ${JSON.stringify(extra[0])}`);
  } else if (extra.length > 0) {
    fail(what, `events after the walk's end: ${JSON.stringify(extra[0])}`);
  }
  if (!p.current().ended) fail(what, "the player does not say the walk ended");
  // Played on, a loop says nothing more, and no wait for ever is said again.
  const said = walk.length;
  for (let i = 0; i < 20; ++i) p.timeUp();
  const more = walk.slice(said);
  if (doc.end === "loop" && more.length > 0)
    fail(what, `the loop goes on saying ${JSON.stringify(more[0])}`);
  // (After a random pick the disc may come round again: that loop is said, once.)
  const loops = more.filter((e) => e.event === "loop").length;
  if (more.some((e) => e.event === "forever") || loops > (doc.end === "random" ? 1 : 0))
    fail(what, `played on, the walk ends again: ${JSON.stringify(more)}`);
}

function playDoc(image, keys, after) {
  const args = ["--play", "--json"];
  if (after) args.push("--after");
  if (keys.length > 0) args.push("--keys", keys.join(","));
  args.push(image);
  let out;
  try {
    out = execFileSync(pbcinfo, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch (e) {
    if (e.status !== 1) return null; // the mend refuses the disc (--after)
    out = e.stdout; // warnings give status 1
  }
  return JSON.parse(out);
}

// The scripts: every script of up to two keys of these, the scripts of
// navigation.xine.txt, and longer ones that reach the waits, delays and loops of the discs.
const ALPHABET = ["wait", "next", "prev", "return", "default", "1", "2", "3", "4", "99"];
const scripts = [[]];
for (const a of ALPHABET) {
  scripts.push([a]);
  for (const b of ALPHABET) scripts.push([a, b]);
}
const LONGER = [
  ["next", "next", "wait", "1"],
  ["wait", "wait", "wait", "wait", "wait", "wait"],
  ["wait", "wait", "2", "wait", "prev", "wait"],
  ["next", "2", "prev", "return", "3"],
  ["wait", "wait", "wait", "default", "wait", "1"],
  ["1", "return", "1", "return", "1"],
];
scripts.push(...LONGER);

const discs = ["menus", "chapters", "hotspots", "many", "fields"];
const named = []; // [disc, after, keys] of navigation.xine.txt
if (fs.existsSync(navigationTxt))
  for (const line of fs.readFileSync(navigationTxt, "utf8").split("\n")) {
    const m = line.match(/^(\S+)\s+(\S+)\s/);
    if (!m || line.startsWith("#")) continue;
    const after = m[1].endsWith(".mended");
    named.push([m[1].replace(/\.mended$/, ""), after, m[2] === "-" ? [] : m[2].split(",")]);
  }

const missing = discs.filter((d) => !fs.existsSync(path.join(discDir, d + ".cue")));
if (missing.length > 0) {
  const msg = `no discs in ${discDir}: ${missing.join(" ")} (needs ffmpeg and vcdimager)`;
  if (process.env.PBCMEND_REQUIRE_DISCS === "1") fail("discs", msg);
  else console.log(`SKIP the authored discs: ${msg}`);
}
let discDocs = 0;
for (const disc of discs) {
  if (missing.includes(disc)) continue;
  const image = path.join(discDir, disc + ".cue");
  for (const after of [false, true]) {
    if (playDoc(image, [], after) === null) continue;
    const cases = scripts.map((k) => [disc, after, k]);
    cases.push(...named.filter((c) => c[0] === disc && c[1] === after));
    for (const [, , keys] of cases) {
      compare(`${disc}${after ? " --after" : ""} --keys ${keys.join(",")}`, playDoc(image, keys, after));
      ++discDocs;
    }
  }
}

// The synthetic discs of the player's tests.
let synthetic = 0;
if (unitTests) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "machine-cases-"));
  execFileSync(unitTests, ["--gtest_filter=Player.TheMachineOfEachCase"], {
    env: { ...process.env, PBCMEND_MACHINE_CASES: dir },
    stdio: ["ignore", "ignore", "inherit"],
  });
  for (const f of fs.readdirSync(dir).sort()) {
    compare(`synthetic ${f}`, JSON.parse(fs.readFileSync(path.join(dir, f), "utf8")));
    ++synthetic;
  }
  fs.rmSync(dir, { recursive: true });
  if (synthetic === 0) fail("synthetic", `pbcmend_tests wrote no case to ${dir}`);
}

// A delayed key, live (fields.cue: LID 2's keys wait for its background, 2 s).
if (!missing.includes("fields")) {
  const p = createPlayer(playDoc(path.join(discDir, "fields.cue"), [], false).machine);
  p.start(["next"]);
  const at = p.walk.length;
  const t = p.current().time;
  p.press("next", 30);
  const c = p.current();
  if (!c.waitingForDelay || c.sectors <= 0 || p.walk.length !== at + 1 || p.walk[at].event !== "wait")
    fail("delay", `a delayed key does not wait: ${JSON.stringify(c)} ${JSON.stringify(p.walk[at])}`);
  p.timeUp();
  const k = p.walk[at + 1];
  if (!k || k.event !== "key" || k.sectors !== t + 30 + c.sectors || p.current().waitingForDelay)
    fail("delay", `the delayed key is not said after the background: ${JSON.stringify(k)}`);
}

// The live player once the walk has ended (menus.cue: LID 6 stops; LID 3 waits for ever).
if (!missing.includes("menus")) {
  const image = path.join(discDir, "menus.cue");
  // After "forever", a live key still works: menu 3's selection 1 plays LID 6.
  let p = run(playDoc(image, ["next", "next"], false));
  if (p.walk.at(-1).event !== "forever") fail("live", "next,next does not end waiting for ever");
  const said = p.walk.length;
  if (!p.press("1") || p.current().lid !== 6 || p.walk[said].text !== "key 1 in the menu -> LID 6")
    fail("live", `after forever, key 1 does not lead to LID 6: ${JSON.stringify(p.walk[said])}`);
  // A key pressed while an item plays says the time it was pressed at.
  p = createPlayer(playDoc(image, [], false).machine, { pick: first });
  p.start([]);
  p.press("next", 100);
  if (p.walk.at(-1).sectors !== 100 || p.current().lid !== 2)
    fail("live", `next pressed 100 sectors in: ${JSON.stringify(p.walk.at(-1))}`);
  // After "loop" the player goes on playing and says nothing until a key.
  const loops = playDoc(image, ["wait", "wait", "wait"], true);
  if (loops.end !== "loop") fail("live", `menus --after with wait,wait,wait ends ${loops.end}`);
  else {
    p = run(loops);
    const n = p.walk.length;
    for (let i = 0; i < 50; ++i) p.timeUp();
    if (p.walk.length !== n) fail("live", `after the loop the walk grows: ${JSON.stringify(p.walk[n])}`);
    const key = p.current().keys[0];
    if (key && (!p.press(key) || p.walk.length === n))
      fail("live", `after the loop, key ${key} says nothing`);
  }
  // After "stop", nothing plays and a key does nothing; a jump plays the list.
  p = run(playDoc(image, ["next", "3"], false));
  if (p.walk.at(-1).event !== "stop" || p.current().id !== null || p.press("next"))
    fail("live", "after stop a key still acts");
  if (!p.jump(2) || p.current().lid !== 2 || p.walk.at(-2).event !== "jump")
    fail("live", "a jump to LID 2 after stop does not play it");
}

console.log(
  `${compared} walks compared (${discDocs} on the authored discs, ${synthetic} synthetic), ` +
    `${failures} failures`,
);
process.exit(failures === 0 ? 0 : 1);
