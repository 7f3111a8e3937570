// What the browser tests share: headless Chromium through playwright-core (never a browser
// download), `pbcinfo --serve` and a plain file server, the model's walk from
// `pbcinfo --play --json`, and the page's errors.
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../..');
export const pbcinfo = process.env.PBCINFO || path.join(sourceDir, 'build/pbcinfo');
export const pbcmend = process.env.PBCMEND || path.join(sourceDir, 'build/pbcmend');
export const discDir = process.env.PBCMEND_DISC_DIR || path.join(sourceDir, 'build/tests/discs');
export const SKIP = 77;

// Leaves the test out with a line that says why, unless the run wants everything
// (PBCMEND_REQUIRE_DISCS=1), where a missing piece fails.
export function skip(why) {
  if (process.env.PBCMEND_REQUIRE_DISCS === '1') {
    console.error(`FAIL: ${why} (PBCMEND_REQUIRE_DISCS=1)`);
    process.exit(1);
  }
  console.log(`skipped: ${why}`);
  process.exit(SKIP);
}

function findChromium() {
  const named = [process.env.PBCMEND_CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser'];
  for (const p of named) if (p && existsSync(p)) return p;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  return null;
}

// The browser, or a skip when it, playwright-core, pbcinfo or the discs are missing.
export async function launch(discs = []) {
  const chromiumPath = findChromium();
  if (!chromiumPath) skip('chromium is missing (Debian: chromium)');
  let chromium;
  try {
    ({ chromium } = createRequire(path.join(sourceDir, 'web/'))('playwright-core'));
  } catch {
    skip('playwright-core is missing (npm ci in web/)');
  }
  if (!existsSync(pbcinfo)) skip(`${pbcinfo} is missing`);
  for (const d of discs) if (!existsSync(disc(d))) skip(`the disc ${disc(d)} is missing (tests/discs/make_discs.sh)`);
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run',
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath, headless: true, args });
}

export const disc = (name) => path.join(discDir, `${name}.cue`);

// `pbcinfo --serve` on a free port; resolves to {url, stop()} once it says where.
export function serve(image, extra = []) {
  return started(pbcinfo, ['--serve', ...extra, image], /^Serving .* at (http:\/\/127\.0\.0\.1:\d+\/)$/m);
}

// A plain file server over DIR (the export).
export function serveDir(dir) {
  return started('python3', ['-u', '-m', 'http.server', '-d', dir, '--bind', '127.0.0.1', '0'],
    /Serving HTTP on \S+ port (\d+)/, (m) => `http://127.0.0.1:${m[1]}/`);
}

function started(program, args, pattern, toUrl = (m) => m[1]) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const timer = setTimeout(() => fail(new Error(`${program} said nothing in 10 s: ${out}`)), 10000);
    const fail = (err) => {
      clearTimeout(timer);
      child.kill('SIGTERM');
      reject(err);
    };
    const look = (chunk) => {
      out += chunk;
      const m = out.match(pattern);
      if (!m) return;
      clearTimeout(timer);
      child.stdout.off('data', look);
      child.stdout.resume();
      child.stderr.resume();
      resolve({
        url: toUrl(m),
        stop: () => new Promise((done) => {
          if (child.exitCode !== null) return done(child.exitCode);
          child.once('exit', (code) => done(code));
          child.kill('SIGTERM');
        }),
      });
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', look);
    child.stderr.on('data', (c) => { out += c; });
    child.on('error', fail);
    child.on('exit', (code) => fail(new Error(`${program} ended (${code}) before serving: ${out}`)));
  });
}

// The model's walk for the keys: `pbcinfo --play [--keys K] --json IMAGE`.
export function modelWalk(image, keys, options = []) {
  const args = ['--play', '--json', ...options, ...(keys.length ? ['--keys', keys.join(',')] : []), image];
  // status 1 is a disc with warnings (said on standard error), whose walk is still there
  const run = spawnSync(pbcinfo, args, { encoding: 'utf8' });
  if (run.status !== 0 && run.status !== 1) throw new Error(`pbcinfo ${args.join(' ')}: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

// The parts of an event both sides must agree on.
export const fields = (e) => ({ sectors: e.sectors, lid: e.lid, event: e.event, text: e.text,
  ...(e.to !== undefined ? { to: e.to } : {}) });

// Collects the page's script errors and failed requests. A media stream that the page
// itself ends when the state moves on (aborted) is not a failure.
export function watch(page) {
  const problems = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
  page.on('requestfailed', (r) => {
    const why = r.failure()?.errorText || '';
    if (why === 'net::ERR_ABORTED' && /\/media\/\d+\.ts$/.test(new URL(r.url()).pathname)) return;
    problems.push(`request failed: ${r.url()} ${why}`);
  });
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
  return problems;
}

// Waits until the page has shown at least n events (or the time runs out) and gives its walk.
export async function walkOf(page, n, ms) {
  await page.waitForFunction((count) => window.pbcmend && window.pbcmend.walk.length >= count, n,
    { timeout: ms, polling: 50 }).catch(() => {});
  return page.evaluate(() => window.pbcmend.walk);
}

// The spread of the pixels of an element as the screen shows it: a screenshot, read back in
// the page. A blank or one-colour picture has none.
export async function variance(page, selector) {
  const png = await page.locator(selector).screenshot();
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
    const blob = new Blob([bytes], { type: 'image/png' });
    const bmp = await createImageBitmap(blob);
    const c = new OffscreenCanvas(bmp.width, bmp.height);
    const g = c.getContext('2d');
    g.drawImage(bmp, 0, 0);
    const px = g.getImageData(0, 0, bmp.width, bmp.height).data;
    let sum = 0, sq = 0, n = 0;
    for (let i = 0; i < px.length; i += 4) {
      const y = 0.299 * px[i] + 0.587 * px[i + 1] + 0.114 * px[i + 2];
      sum += y; sq += y * y; n++;
    }
    const mean = sum / n;
    return sq / n - mean * mean;
  }, png.toString('base64'));
}

// Runs fn over the items, at most `width` at a time.
export async function parallel(items, width, fn) {
  const out = new Array(items.length);
  let next = 0;
  await Promise.all(Array.from({ length: Math.min(width, items.length) }, async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await fn(items[i], i);
    }
  }));
  return out;
}
