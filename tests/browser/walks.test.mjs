// The page's walk on each authored disc, for a table of key scripts, is the model's: the
// events of `pbcinfo --play --keys K --json IMAGE`, through the model's end event.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, serve, disc, modelWalk, fields, watch, walkOf, parallel } from './lib.mjs';

const cases = [
  ['menus', '', 50], ['menus', 'wait,wait,2', 50], ['menus', 'next,next,1', 50],
  ['menus', 'next,return,3', 50],
  ['chapters', '', 50], ['chapters', 'wait,1', 50], ['chapters', 'wait,2,return', 50],
  ['hotspots', '', 50], ['hotspots', 'wait,1,return', 50],
  ['fields', '', 50], ['fields', 'next,4', 50], ['fields', 'wait,wait,wait,wait,3', 50],
  ['many', '', 200],
];
const discs = [...new Set(cases.map((c) => c[0]))];
let browser;
const servers = {};

before(async () => {
  browser = await launch(discs);
  await Promise.all(discs.map(async (d) => { servers[d] = await serve(disc(d)); }));
});
after(async () => {
  await browser?.close();
  await Promise.all(Object.values(servers).map((s) => s.stop()));
});

test('the page walks each disc as the model does', async () => {
  const failures = [];
  await parallel(cases, 4, async ([name, keys, speed]) => {
    const script = keys ? keys.split(',') : [];
    const model = modelWalk(disc(name), script);
    const want = model.events.map(fields);
    const last = model.events[model.events.length - 1];
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const problems = watch(page);
    const query = `?autostart=1&speed=${speed}${keys ? `&keys=${keys}` : ''}`;
    await page.goto(servers[name].url + query);
    const ms = (last.sectors / 75 / speed) * 1000 + 8000;
    const got = (await walkOf(page, want.length, ms)).slice(0, want.length).map(fields);
    await page.close();
    try {
      assert.deepEqual(got, want);
      assert.deepEqual(problems, []);
      console.log(`ok ${name} keys=${keys || '-'}: ${want.length} events, ends with ${model.end}`);
    } catch (err) {
      failures.push(`${name} keys=${keys || '-'}: ${err.message}`);
    }
  });
  assert.deepEqual(failures, []);
});
