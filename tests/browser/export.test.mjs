// The export (`pbcinfo --html DIR IMAGE`) served by a plain file server plays as the served
// page does: the model's walk, with no error and no failed request.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, serveDir, pbcinfo, disc, modelWalk, fields, watch, walkOf } from './lib.mjs';

let browser, server, dir;
before(async () => {
  browser = await launch(['menus']);
  dir = path.join(mkdtempSync(path.join(tmpdir(), 'pbcmend-export-')), 'site');
  execFileSync(pbcinfo, ['--html', dir, disc('menus')], { stdio: 'inherit' });
  server = await serveDir(dir);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  if (dir) rmSync(path.dirname(dir), { recursive: true, force: true });
});

test('the export plays the model walk from a plain file server', async () => {
  const keys = ['wait', 'wait', '2'];
  const model = modelWalk(disc('menus'), keys);
  const want = model.events.map(fields);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems = watch(page);
  await page.goto(`${server.url}?autostart=1&speed=20&keys=${keys.join(',')}`);
  const got = await walkOf(page, want.length, (model.events.at(-1).sectors / 75 / 20) * 1000 * 4 + 20000);
  await page.close();
  assert.deepEqual(got.slice(0, want.length).map(fields), want);
  assert.deepEqual(problems, []);
});
