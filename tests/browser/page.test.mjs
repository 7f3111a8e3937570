// The page as a person uses it: Start, the keyboard and the remote in a menu, a list chosen
// on the graph, and a picture on the screen while a track plays and while a still shows.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, serve, disc, watch, variance, pbcinfo, pbcmend, modelWalk, fields } from './lib.mjs';

let browser;
const servers = {};
const shots = process.env.PBCMEND_SHOTS; // a folder to keep the screenshots in, if set

let scratch;
before(async () => {
  browser = await launch(['menus', 'fields', 'svcd']);
  scratch = mkdtempSync(path.join(tmpdir(), 'pbcmend-page-'));
  servers.menus = await serve(disc('menus'));
  servers.fields = await serve(disc('fields'));
  servers.svcd = await serve(disc('svcd'));
  // no timeout link: when the wait runs out, the player takes a selection at random
  servers.random = await serve(menusWith('random', (menu) => { menu.timeout = null; }));
  // twelve selections, for the numbers of two digits
  servers.twelve = await serve(menusWith('twelve', (menu) => { menu.selections = [4, 5, 6, 4, 5, 6, 4, 5, 6, 4, 5, 6]; }));
});
after(async () => {
  await browser?.close();
  await Promise.all(Object.values(servers).map((s) => s.stop()));
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// A copy of menus.cue whose first menu (LID 2) is edited, written with pbcmend --apply.
function menusWith(name, edit) {
  const dir = path.join(scratch, name);
  mkdirSync(dir);
  for (const ext of ['bin', 'cue']) copyFileSync(disc('menus').replace(/cue$/, ext), path.join(dir, `menus.${ext}`));
  const image = path.join(dir, 'menus.cue');
  const nav = JSON.parse(execFileSync(pbcinfo, ['--json', image], { encoding: 'utf8' }));
  edit(nav.lists.find((l) => l.id === 2));
  writeFileSync(path.join(dir, 'nav.json'), JSON.stringify(nav));
  execFileSync(pbcmend, ['--apply', path.join(dir, 'nav.json'), '--no-undo', image], { stdio: 'ignore' });
  return image;
}

async function open(name, query) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems = watch(page);
  await page.goto(servers[name].url + query);
  await page.waitForFunction(() => window.pbcmend);
  return { page, problems };
}

const lidIs = (page, lid) =>
  page.waitForFunction((l) => window.pbcmend.state().lid === l, lid, { timeout: 10000, polling: 20 });

// Where the machine says a key leads from the state the page is in now.
async function leadsTo(page, key) {
  return page.evaluate(async (k) => {
    const { machine } = await (await fetch('play.json')).json();
    const edge = machine.states[window.pbcmend.state().id].keys[k];
    return edge && machine.states[edge.to] ? machine.states[edge.to].lid : null;
  }, key);
}

async function marked(page) {
  return page.evaluate(() => document.querySelector('#graph g.node.current title')?.textContent);
}

describe('the page', { concurrency: true }, () => {
  it('keys typed in a menu and the remote lead where the machine says', async () => {
    // next, next: from the opening list into the menu of LID 3, which waits for ever
    const { page, problems } = await open('menus', '?autostart=1&keys=next,next');
    const nodes = await page.evaluate(async () => (await (await fetch('disc.json')).json()).nodes);
    await lidIs(page, 3);
    for (const [how, key] of [['type', '1'], ['type', 'r'], ['click', '2'], ['type', 'p']]) {
      const want = await leadsTo(page, how === 'type' && /^[a-z]$/.test(key)
        ? { n: 'next', p: 'prev', r: 'return', d: 'default' }[key] : key);
      assert.ok(want != null, `${key} leads somewhere in LID ${await page.evaluate(() => window.pbcmend.state().lid)}`);
      if (how === 'type') await page.keyboard.press(key);
      else await page.click(`#selections button[data-key="${key}"]`);
      await lidIs(page, want);
      assert.equal(await marked(page), nodes[String(want)], `the graph marks LID ${want}`);
    }
    const walk = await page.evaluate(() => window.pbcmend.walk);
    assert.ok(walk.filter((e) => e.event === 'key').length >= 4, 'the keys are in the walk');
    await page.close();
    assert.deepEqual(problems, []);
  });

  it('a list clicked on the graph is played at once', async () => {
    const { page, problems } = await open('menus', '?autostart=1');
    await lidIs(page, 1);
    const nodes = await page.evaluate(async () => (await (await fetch('disc.json')).json()).nodes);
    await page.click(`#graph g.node[data-node="${nodes['5']}"]`);
    await lidIs(page, 5);
    assert.equal(await marked(page), nodes['5']);
    const last = await page.evaluate(() => window.pbcmend.walk.at(-1));
    assert.equal(last.lid, 5);
    await page.close();
    assert.deepEqual(problems, []);
  });

  it('a track plays on the screen after Start', async () => {
    const { page, problems } = await open('menus', '');
    await page.waitForSelector('#start:not([disabled])');
    const dark = await variance(page, '#screen');
    assert.deepEqual(await page.evaluate(() => window.pbcmend.walk.length), 0, 'nothing plays before Start');
    await page.click('#start');
    await page.waitForFunction(() => window.pbcmend.state().showing === 2, null, { timeout: 10000 });
    // the item plays at its own pace: a second of it in a second
    const played = () => page.evaluate(() => window.pbcmend.state().played);
    await page.waitForFunction(() => window.pbcmend.state().played > 0.2, null, { timeout: 10000 });
    const [p0, t0] = [await played(), Date.now()];
    await page.waitForTimeout(1000);
    const rate = (await played() - p0) / ((Date.now() - t0) / 1000);
    assert.ok(rate > 0.5 && rate < 1.5, `the track plays at ${rate.toFixed(2)} of its speed`);
    assert.equal(await page.evaluate(() => window.pbcmend.state().sound), 'running', 'the sound plays');
    if (shots) await page.screenshot({ path: `${shots}/track.png` });
    const v = await variance(page, '#screen canvas');
    assert.ok(v > 400 && v > 4 * dark, `the canvas shows a picture (variance ${v.toFixed(0)}, ${dark.toFixed(0)} before)`);
    // the next item has its sound too: the context the click allowed stays open
    await page.waitForFunction(() => window.pbcmend.state().showing === 3, null, { timeout: 20000 });
    assert.equal(await page.evaluate(() => window.pbcmend.state().sound), 'running', 'the sound goes on');
    // on a phone's width the page stacks, with nothing wider than the screen
    await page.setViewportSize({ width: 390, height: 844 });
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 390, `the page is ${wide} px wide at 390`);
    await page.close();
    assert.deepEqual(problems, []);
  });

  it('a Super Video CD says it shows a preview, and its menu plays, its hotspots clickable', async () => {
    const { page, problems } = await open('svcd', '?autostart=1');
    await page.waitForSelector('#preview:not([hidden])');
    assert.equal(await page.textContent('#preview'),
      'Super Video CD: shown as an MPEG-1 preview at reduced resolution');
    // the opening track, then the menu of LID 2 over its motion background (segment 1),
    // its MPEG-2 decoded by JSMpeg as the server's MPEG-1 preview
    await lidIs(page, 2);
    await page.waitForFunction(() => window.pbcmend.state().showing === 1000 &&
      window.pbcmend.state().played > 0.1, null, { timeout: 10000, polling: 20 });
    const size = await page.evaluate(() => [document.querySelector('#video').width, document.querySelector('#video').height]);
    assert.deepEqual(size, [352, 240]);
    const v = await variance(page, '#screen canvas');
    assert.ok(v > 400, `the canvas shows a picture (variance ${v.toFixed(0)})`);
    if (shots) await page.screenshot({ path: `${shots}/svcd.png` });
    // the menu's hotspot areas lie over the picture where PSD.SVD puts them; a click on
    // selection 2's presses 2
    const box = await page.locator('#screen').boundingBox();
    const spot = await page.locator('#areas button[data-key="2"]').boundingBox();
    const scale = (v, size) => Math.round((v / size) * 256);
    assert.deepEqual([scale(spot.x - box.x, box.width), scale(spot.y - box.y, box.height)], [130, 20]);
    assert.equal(await page.locator('#areas button').count(), 4);
    const want = await leadsTo(page, '2');
    assert.ok(want != null, 'selection 2 leads somewhere');
    await page.click('#areas button[data-key="2"]');
    await lidIs(page, want);
    assert.equal(await page.locator('#areas').isHidden(), true, 'a play list has no areas');
    await page.close();
    assert.deepEqual(problems, []);
  });

  it('a still shows on the screen', async () => {
    const { page, problems } = await open('fields', '?autostart=1');
    await page.waitForFunction(() => window.pbcmend.state().show?.kind === 'still', null, { timeout: 15000 });
    await page.waitForFunction(() => { const i = document.querySelector('#still'); return i.complete && i.naturalWidth > 0; });
    if (shots) await page.screenshot({ path: `${shots}/still.png` });
    const v = await variance(page, '#screen img');
    assert.ok(v > 400, `the picture is not blank (variance ${v.toFixed(0)})`);
    await page.close();
    assert.deepEqual(problems, []);
  });

  it('a random selection is picked by the page, said, and played', async () => {
    const model = modelWalk(path.join(scratch, 'random', 'menus.cue'), []);
    assert.equal(model.end, 'random');
    const n = model.events.length;
    const { page, problems } = await open('random', '?autostart=1&speed=50');
    await page.waitForFunction((count) => window.pbcmend.walk.length >= count + 2, n, { timeout: 15000 });
    const { walk, notes } = await page.evaluate(() => ({ walk: window.pbcmend.walk, notes: window.pbcmend.notes }));
    assert.deepEqual(walk.slice(0, n).map(fields), model.events.map(fields));
    const picked = walk[n].text.match(/selection (\d+) -> LID (\d+)/);
    assert.equal(walk[n].event, 'pick');
    assert.ok(picked, walk[n].text);
    assert.ok(notes.some((t) => t.includes(`selection ${picked[1]} `)), `the page says it picked ${picked[1]}: ${notes}`);
    assert.equal(walk[n + 1].lid, Number(picked[2]));
    await page.close();
    assert.deepEqual(problems, []);
  });

  it('two digits typed within a second make one number, one that nothing follows acts at once', async () => {
    const { page, problems } = await open('twelve', '?autostart=1&keys=next');
    await lidIs(page, 2);
    const want12 = await leadsTo(page, '12');
    await page.keyboard.press('1');
    await page.keyboard.press('2');
    await lidIs(page, want12);
    assert.ok(await page.evaluate(() => window.pbcmend.walk.some((e) => /^key 12 in/.test(e.text))));
    await page.keyboard.press('r');
    await lidIs(page, 2);
    for (const [digit, most, least] of [['2', 900, 0], ['1', 3000, 900]]) {
      const want = await leadsTo(page, digit);
      const t0 = Date.now();
      await page.keyboard.press(digit);
      await lidIs(page, want);
      const ms = Date.now() - t0;
      assert.ok(ms < most && ms >= least, `${digit} took ${ms} ms`);
      await page.keyboard.press('r');
      await lidIs(page, 2);
    }
    await page.close();
    assert.deepEqual(problems, []);
  });
});
