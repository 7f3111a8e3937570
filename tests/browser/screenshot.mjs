// The README's picture of the navigator: menus.cue at 1280x800 with its first menu showing.
// Usage: node tests/browser/screenshot.mjs IMAGE OUT.png (pbcinfo from $PBCINFO or build/).
import { launch, serve, watch } from './lib.mjs';

const [image, out] = process.argv.slice(2);
if (!image || !out) {
  console.error('usage: screenshot.mjs IMAGE OUT.png');
  process.exit(2);
}
const browser = await launch();
const server = await serve(image);
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, colorScheme: 'light' });
  const problems = watch(page);
  // into the menu of LID 3 and back to the first menu, whose timeout then runs
  await page.goto(`${server.url}?autostart=1&keys=next,next,return`);
  await page.waitForFunction(() => window.pbcmend?.walk.length >= 7 && window.pbcmend.state().lid === 2);
  await page.waitForTimeout(1500);
  await page.screenshot({ path: out });
  if (problems.length) throw new Error(problems.join('\n'));
} finally {
  await browser.close();
  await server.stop();
}
