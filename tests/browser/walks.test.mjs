// The page's walk on the authored discs, for a table of key scripts, is the model's: the
// events of `pbcinfo --play --keys K --json IMAGE`, through the model's end event. The discs
// as authored (BIN/CUE), as a CIF image, served with --after, and mended by pbcmend.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, serve, disc, modelWalk, fields, watch, walkOf, parallel, pbcmend } from './lib.mjs';

// disc, keys, speed, image (cue: as authored, cif, after: served --after, mended)
const cases = [
  ['menus', '', 50, 'cue'], ['menus', 'wait,wait,2', 50, 'cue'], ['menus', 'next,next,1', 50, 'cue'],
  ['menus', 'next,return,3', 50, 'cue'],
  ['chapters', '', 50, 'cue'], ['chapters', 'wait,1', 50, 'cue'], ['chapters', 'wait,2,return', 50, 'cue'],
  ['hotspots', '', 50, 'cue'], ['hotspots', 'wait,1,return', 50, 'cue'],
  ['fields', '', 50, 'cue'], ['fields', 'next,4', 50, 'cue'], ['fields', 'wait,wait,wait,wait,3', 50, 'cue'],
  ['many', '', 200, 'cue'],
  ['fields', 'next,4', 50, 'cif'], ['menus', 'wait,wait,wait,3', 50, 'after'], ['hotspots', 'wait,2', 50, 'mended'],
];
const makeCif = process.env.PBCMEND_MAKE_CIF;
let browser, scratch;
const servers = {};
const images = {};

// The image of a case and the options of pbcinfo for it.
function image(name, how) {
  if (how === 'cue' || how === 'after') return [disc(name), how === 'after' ? ['--after'] : []];
  const key = `${name}.${how}`;
  if (!images[key]) {
    if (how === 'cif') {
      images[key] = path.join(scratch, `${name}.cif`);
      execFileSync(makeCif, [disc(name), images[key]]);
    } else {
      for (const ext of ['bin', 'cue']) copyFileSync(disc(name).replace(/cue$/, ext), path.join(scratch, `${name}.${ext}`));
      images[key] = path.join(scratch, `${name}.cue`);
      execFileSync(pbcmend, ['--no-undo', images[key]], { stdio: 'ignore' });
    }
  }
  return [images[key], []];
}

before(async () => {
  browser = await launch([...new Set(cases.map((c) => c[0]))]);
  if (!makeCif) throw new Error('PBCMEND_MAKE_CIF (tests/web/make_cif) is not set');
  scratch = mkdtempSync(path.join(tmpdir(), 'pbcmend-walks-'));
  const kinds = [...new Set(cases.map(([name, , , how]) => `${name} ${how}`))];
  await Promise.all(kinds.map(async (k) => {
    const [img, opts] = image(...k.split(' '));
    servers[k] = await serve(img, opts);
  }));
});
after(async () => {
  await browser?.close();
  await Promise.all(Object.values(servers).map((s) => s.stop()));
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('the page walks each disc as the model does', async () => {
  const failures = [];
  await parallel(cases, 4, async ([name, keys, speed, how]) => {
    const script = keys ? keys.split(',') : [];
    const [img, opts] = image(name, how);
    const model = modelWalk(img, script, opts);
    const want = model.events.map(fields);
    const last = model.events[model.events.length - 1];
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const problems = watch(page);
    const query = `?autostart=1&speed=${speed}${keys ? `&keys=${keys}` : ''}`;
    await page.goto(servers[`${name} ${how}`].url + query);
    // the model time at this speed, with room for a loaded machine
    const ms = (last.sectors / 75 / speed) * 1000 * 4 + 20000;
    const got = (await walkOf(page, want.length, ms)).slice(0, want.length).map(fields);
    await page.close();
    const what = `${name} (${how}) keys=${keys || '-'}`;
    try {
      assert.deepEqual(got, want);
      assert.deepEqual(problems, []);
      console.log(`ok ${what}: ${want.length} events, ends with ${model.end}`);
    } catch (err) {
      failures.push(`${what}: ${err.message}`);
    }
  });
  assert.deepEqual(failures, []);
});
