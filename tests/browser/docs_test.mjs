// Opens the /docs page of a real tandor-server in headless Chromium and uses the explorer as a
// person would. The page names its stylesheet, scripts and icons on a public content-delivery
// host this machine cannot reach; those requests are answered from the installed swagger-ui-dist
// package. Every other request that is not the server itself is aborted and listed, and the test
// fails if there was any, so a page that quietly depends on the outside world cannot pass.
//
// Environment: TANDOR_SERVER (the binary), TANDOR_BROWSER_TOOLS (an npm prefix holding this
// folder's package.json and package-lock.json; installed there with `npm ci` when out of date),
// TANDOR_ARTIFACTS (folder for the screenshot), CHROMIUM (optional path of the browser).
// Exit status: 0 passed, 1 failed, 77 skipped because no Chromium was found.
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import {accessSync, constants, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';

const kSkipped = 77;
const kGlobalTimeoutMs = 120_000;
const kTitle = 'orvex-lumatrix-interfaces API';
const kPaths = 19;
const kOperations = 60;
const kTemplate = '/data/lumatrix-interfaces/logical-interface={index}/';
const kChromiumFlags = [
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const kContentTypes = {
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
};

const started = Date.now();
let server = null;
let context = null;
let userDataDir = null;
const blocked = [];

function log(message) {
  console.log(`docs_test: ${message}`);
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir || '.', 'chromium');
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // Not in this folder of PATH.
    }
  }
  return null;
}

// Installs the exact versions of package.json into the prefix unless they are already there.
function ensureTools(prefix) {
  const wanted = JSON.parse(readFileSync(path.join(prefix, 'package.json'), 'utf8')).dependencies;
  const installed = (name) => {
    const file = path.join(prefix, 'node_modules', name, 'package.json');
    return existsSync(file) && JSON.parse(readFileSync(file, 'utf8')).version === wanted[name];
  };
  if (Object.keys(wanted).every(installed)) return;
  log(`installing ${Object.entries(wanted).map(([n, v]) => `${n}@${v}`).join(' ')} into ${prefix}`);
  // No install scripts: nothing here needs one, and Playwright must never fetch a browser.
  const npm =
      spawnSync('npm', ['ci', '--prefix', prefix, '--ignore-scripts', '--no-audit', '--no-fund'], {
        stdio: 'inherit',
        env: {...process.env, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1'},
        timeout: 90_000,
      });
  if (npm.error) throw new Error(`npm ci failed to run: ${npm.error.message}`);
  if (npm.status !== 0) throw new Error(`npm ci exited with status ${npm.status}`);
}

// Starts the server on a system-chosen loopback port and returns its origin from the serving line.
function startServer(binary) {
  server =
      spawn(binary, ['--host', '127.0.0.1', '--port', '0'], {stdio: ['ignore', 'inherit', 'pipe']});
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer =
        setTimeout(() => reject(new Error(`no serving line within 10 s; stderr: ${seen}`)), 10_000);
    server.on('error', (err) => reject(new Error(`cannot start ${binary}: ${err.message}`)));
    server.on(
        'exit',
        (code, signal) =>
            reject(new Error(`server ended early (${code ?? signal}); stderr: ${seen}`)));
    server.stderr.on('data', (chunk) => {
      process.stderr.write(chunk);
      seen += chunk;
      const match = /Serving tandor at (http:\/\/\S+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
  });
}

async function stopServer() {
  if (!server || server.exitCode !== null || server.signalCode !== null) return;
  const exited =
      new Promise((resolve) => server.once('exit', (code, signal) => resolve(code ?? signal)));
  process.kill(server.pid, 'SIGTERM');
  const timer = setTimeout(() => process.kill(server.pid, 'SIGKILL'), 10_000);
  log(`server ${server.pid} stopped (${await exited})`);
  clearTimeout(timer);
}

async function cleanup() {
  if (context) await context.close().catch((err) => log(`closing the browser: ${err.message}`));
  context = null;
  await stopServer();
  if (userDataDir) rmSync(userDataDir, {recursive: true, force: true});
  userDataDir = null;
}

// Maps every stylesheet, script and icon address the page names to a file of swagger-ui-dist.
function assetMap(html, distDir) {
  const assets = new Map();
  for (const [, url] of html.matchAll(
           /<(?:link|script)\b[^>]*?\b(?:href|src)="(https?:\/\/[^"]+)"/g)) {
    const file = path.join(distDir, path.posix.basename(new URL(url).pathname));
    assert.ok(existsSync(file), `the page names ${url}, which swagger-ui-dist does not ship`);
    assets.set(url, file);
  }
  assert.ok(assets.size > 0, 'the page names no stylesheet, script or icon address');
  return assets;
}

// Every distinct operation as "METHOD path", read from the rendered operation blocks.
async function renderedOperations(page) {
  return page.$$eval('.opblock', (blocks) => blocks.map((block) => {
    const method = block.querySelector('.opblock-summary-method')?.textContent.trim();
    const pathEl = block.querySelector('.opblock-summary-path');
    return `${method} ${pathEl?.getAttribute('data-path') ?? pathEl?.textContent.trim()}`;
  }));
}

const kMethods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch'];

function documentOperations(doc) {
  return Object.entries(doc.paths).flatMap(
      ([p, item]) => Object.keys(item)
                         .filter((m) => kMethods.includes(m))
                         .map((m) => `${m.toUpperCase()} ${p}`));
}

// Runs the operation block's "Execute" and returns what the explorer shows of the live response.
async function execute(block) {
  const responses = block.locator('.live-responses-table .response');
  // Clear the previous response first, so that the one read below is this request's.
  const clear = block.locator('button.btn-clear');
  if (await clear.count()) {
    await clear.click();
    await responses.first().waitFor({state: 'detached'});
  }
  await block.locator('button.execute').click();
  await responses.first().waitFor();
  // The status cell may add "Undocumented" for a status the document does not list.
  const status =
      /^\s*(\d{3})/.exec(await responses.first().locator('.response-col_status').textContent())
          ?.[1];
  const body = await block.locator('.live-responses-table .response-col_description pre')
                   .first()
                   .textContent();
  const requestUrl = (await block.locator('.request-url pre').textContent()).trim();
  return {status, body, requestUrl};
}

async function main() {
  const chromium = findChromium();
  if (!chromium) {
    log('no chromium on PATH and CHROMIUM is not set: skipped');
    return kSkipped;
  }
  const binary = process.env.TANDOR_SERVER;
  const tools = path.resolve(process.env.TANDOR_BROWSER_TOOLS ?? '');
  const artifacts = process.env.TANDOR_ARTIFACTS;
  assert.ok(
      binary && process.env.TANDOR_BROWSER_TOOLS && artifacts,
      'TANDOR_SERVER, TANDOR_BROWSER_TOOLS and TANDOR_ARTIFACTS must be set');
  ensureTools(tools);
  const require = createRequire(path.join(tools, 'package.json'));
  const playwright = require('playwright-core');
  const distDir = path.dirname(require.resolve('swagger-ui-dist/package.json'));

  const origin = await startServer(binary);
  log(`server ${server.pid} at ${origin}`);
  const html = await (await fetch(`${origin}/docs`)).text();
  const doc = await (await fetch(`${origin}/swagger.json`)).json();
  const assets = assetMap(html, distDir);

  userDataDir = mkdtempSync(path.join(os.tmpdir(), 'tandor-chromium-'));
  const asRoot = process.getuid && process.getuid() === 0;
  context = await playwright.chromium.launchPersistentContext(userDataDir, {
    executablePath: chromium,
    headless: true,
    args: [...kChromiumFlags, ...(asRoot ? ['--no-sandbox'] : [])],
    viewport: {width: 1280, height: 900},
    timeout: 30_000,
  });

  const served = new Set();
  await context.route('**/*', async (route) => {
    const url = route.request().url();
    if (new URL(url).origin === origin) return route.continue();
    const file = assets.get(url);
    if (file) {
      served.add(url);
      return route.fulfill({path: file, contentType: kContentTypes[path.extname(file)]});
    }
    blocked.push(url);
    return route.abort('blockedbyclient');
  });
  const page = context.pages()[0] ?? await context.newPage();
  page.setDefaultTimeout(20_000);
  page.on('pageerror', (err) => log(`page error: ${err.message}`));

  const response = await page.goto(`${origin}/docs`, {waitUntil: 'load'});
  assert.equal(response.status(), 200, 'GET /docs');
  const title = page.locator('.information-container .info .title');
  await title.waitFor();
  const shownTitle = await title.evaluate((el) => el.firstChild.textContent.trim());
  assert.equal(shownTitle, kTitle, 'the explorer shows the title of /swagger.json');
  assert.equal(await page.title(), kTitle, 'the page title');
  log(`explorer rendered "${shownTitle}" after ${Date.now() - started} ms`);

  const expected = documentOperations(doc);
  assert.equal(Object.keys(doc.paths).length, kPaths, 'paths in /swagger.json');
  assert.equal(expected.length, kOperations, 'operations in /swagger.json');
  await page.locator('.opblock').nth(kOperations - 1).waitFor();
  const shown = await renderedOperations(page);
  assert.deepEqual(
      [...new Set(shown)].sort(), [...expected].sort(), 'operation blocks by method and path');
  assert.equal(new Set(shown.map((op) => op.split(' ')[1])).size, kPaths, 'distinct paths shown');
  const distinct = new Set(shown).size;
  log(`${shown.length} operation blocks: ${distinct} distinct operations on ${kPaths} paths`);

  // The document names a host of its own, which is not this server: the explorer's own request
  // interceptor sends its requests to the origin the page came from, and can replace the index.
  await page.evaluate(() => {
    window.tandorIndex = null;
    window.tandorSent = [];
    window.ui.getConfigs().requestInterceptor = (req) => {
      const url = new URL(req.url);
      const target = new URL(url.pathname + url.search, window.location.origin);
      if (window.tandorIndex !== null) {
        target.pathname = target.pathname.replace(
            /logical-interface=[^/]*/, `logical-interface=${window.tandorIndex}`);
      }
      window.tandorSent.push({from: req.url, to: target.href});
      req.url = target.href;
      return req;
    };
  });

  const block = page.locator('.opblock.opblock-get')
                    .filter({
                      has: page.locator(`.opblock-summary-path[data-path="${kTemplate}"]`),
                    })
                    .first();
  await block.locator('.opblock-summary').first().click();
  await block.locator('button.try-out__btn').click();
  const index = block.locator('tr[data-param-name="index"] input');
  await index.fill('1');
  const ok = await execute(block);
  assert.equal(ok.status, '200', `GET with index 1: ${ok.body}`);
  assert.equal(
      ok.requestUrl, `${origin}/data/lumatrix-interfaces/logical-interface=1/`,
      'request URL of index 1');
  const [first] = await page.evaluate(() => window.tandorSent);
  log(`index 1: ${ok.status}; the explorer addressed ${first.from}, sent to ${first.to}`);

  // A non-integer index: first see whether the explorer lets it through at all.
  await index.fill('abc');
  await block.locator('button.execute').click();
  await page.waitForTimeout(500);
  if ((await page.evaluate(() => window.tandorSent)).length === 1) {
    const why = await index.evaluate((el) => `class "${el.className}", title "${el.title}"`);
    assert.match(why, /invalid/, 'the explorer neither sent abc nor marked the index invalid');
    log(`the explorer refuses index abc in its own form and sends nothing (input ${why})`);
    // Send a valid form and let the request interceptor put abc into the request URL.
    await index.fill('2');
    await page.evaluate(() => {
      window.tandorIndex = 'abc';
    });
  } else {
    log('the explorer sent index abc itself');
  }
  const bad = await execute(block);
  assert.equal(
      bad.requestUrl, `${origin}/data/lumatrix-interfaces/logical-interface=abc/`,
      'request URL of abc');
  assert.equal(bad.status, '422', `GET with index abc: ${bad.body}`);
  assert.equal(JSON.parse(bad.body).code, 601, `422 body: ${bad.body}`);
  log(`index abc: ${bad.status} ${JSON.stringify(JSON.parse(bad.body))}`);

  mkdirSync(artifacts, {recursive: true});
  const shot = path.join(artifacts, 'docs.png');
  await page.screenshot({path: shot, fullPage: true});
  log(`screenshot: ${shot}`);

  log(`assets answered from swagger-ui-dist: ${[...served].join(' ')}`);
  assert.deepEqual(blocked, [], 'requests to anything but the server and the named assets');
  // Chromium fetches only the icon size it needs; the stylesheet and both scripts are essential.
  const essential = [...assets.keys()].filter((url) => !url.endsWith('.png'));
  assert.deepEqual(
      essential.filter((url) => !served.has(url)), [], 'stylesheet and scripts the page names');
  return 0;
}

const watchdog = setTimeout(async () => {
  log(`timed out after ${kGlobalTimeoutMs / 1000} s`);
  await cleanup();
  process.exit(1);
}, kGlobalTimeoutMs);

let status = 1;
try {
  status = await main();
  if (status === 0) log(`passed in ${Date.now() - started} ms`);
} catch (err) {
  log(`FAILED: ${err.stack || err}`);
  if (blocked.length > 0) log(`aborted requests: ${blocked.join(' ')}`);
}
await cleanup();
clearTimeout(watchdog);
process.exit(status);
