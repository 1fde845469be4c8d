// Shared pieces of the end-to-end checks: arguments, the site's programs and their user, the tally of checks, code page 932 and HTTP requests.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// --base URL --site DIR --server NAME --results FILE [--out DIR]
export function readArguments(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || argv[i + 1] === undefined) {
      throw new Error(`bad argument ${argv[i]}`);
    }
    args[argv[i].slice(2)] = argv[i + 1];
  }
  for (const required of ['base', 'site', 'server', 'results']) {
    if (!args[required]) throw new Error(`--${required} is required`);
  }
  args.site = path.resolve(args.site);
  args.htdocs = path.join(args.site, 'htdocs');
  args.scripts = path.join(args.htdocs, 'scripts');
  return args;
}

// A suite of named checks; a check whose programs are not installed in the site fails by their names.
export function makeSuite(args, group) {
  const tally = { passed: 0, failed: 0 };
  const installed = (program) => fs.existsSync(path.join(args.scripts, `${program}.exe`));
  async function check(name, programs, body) {
    const label = `${args.server} ${group}: ${name}`;
    const missing = programs.filter((program) => !installed(program));
    try {
      if (missing.length > 0) throw new Error(`not installed in the site: ${missing.join(', ')}`);
      await body();
      tally.passed += 1;
      console.log(`ok   ${label}`);
    } catch (error) {
      tally.failed += 1;
      console.log(`FAIL ${label}: ${error.message}`);
    }
  }
  function finish() {
    fs.writeFileSync(args.results, JSON.stringify(tally));
  }
  return { check, finish };
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

export function expectEqual(actual, expected, what) {
  if (actual !== expected) {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

// The names of the site's programs, from site/programs.
export const sitePrograms = fs.readFileSync(new URL('../site/programs', import.meta.url), 'utf8')
  .split('\n').filter((line) => /^[a-z]/.test(line)).map((line) => line.split(/\s+/)[0]);

// The uid of the user the programs run as (--program-user), or null when none was given.
export function programUid(args) {
  return args['program-user'] ? Number(execFileSync('id', ['-u', args['program-user']]).toString().trim()) : null;
}

// UTF-8 text in code page 932, by the system's iconv (the programs' own code page).
export function sjis(text) {
  return execFileSync('iconv', ['-f', 'UTF-8', '-t', 'CP932'], { input: Buffer.from(text, 'utf8') });
}

export function fromSjis(bytes) {
  return new TextDecoder('shift_jis').decode(bytes);
}

// The body of a urlencoded form as a browser sends it from a Shift-JIS page.
export function formBody(fields) {
  return Object.entries(fields)
    .map(([name, value]) => `${encodeComponent(name)}=${encodeComponent(value)}`)
    .join('&');
}

function encodeComponent(text) {
  let out = '';
  for (const byte of sjis(text)) {
    const c = String.fromCharCode(byte);
    if (/[A-Za-z0-9*\-._]/.test(c)) out += c;
    else if (c === ' ') out += '+';
    else out += `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return out;
}

export const userAgent = 'quorel-e2e/1.0';

// One request without following redirects: status, headers and the body as bytes.
export async function request(url, { method = 'GET', body, headers = {} } = {}) {
  const init = { method, redirect: 'manual', headers: { 'User-Agent': userAgent, ...headers } };
  if (body !== undefined) {
    init.body = body;
    init.headers['Content-Type'] = 'application/x-www-form-urlencoded';
  }
  const response = await fetch(url, init);
  return {
    status: response.status,
    headers: response.headers,
    contentType: response.headers.get('content-type') ?? '',
    body: Buffer.from(await response.arrayBuffer()),
  };
}

// The response is a page of the site: status 200 and text/html with the server's Shift_JIS charset.
export function expectPage(response, what) {
  expectEqual(response.status, 200, `${what} status`);
  expect(/^text\/html;\s*charset=shift_jis$/i.test(response.contentType),
    `${what} content type is "${response.contentType}"`);
}

// The page holds the code page 932 form of each of the texts.
export function expectText(response, texts, what) {
  for (const text of [].concat(texts)) {
    expect(response.body.includes(sjis(text)), `${what} lacks ${JSON.stringify(text)}`);
  }
}

export function expectNoText(response, texts, what) {
  for (const text of [].concat(texts)) {
    expect(!response.body.includes(sjis(text)), `${what} holds ${JSON.stringify(text)}`);
  }
}

// The response is exactly one GIF image: image/gif, untouched by the server, with these bytes.
export function expectImage(response, expectedBytes, what) {
  expectEqual(response.status, 200, `${what} status`);
  expectEqual(response.contentType, 'image/gif', `${what} content type`);
  const candidates = Array.isArray(expectedBytes) ? expectedBytes : [expectedBytes];
  expect(candidates.some((bytes) => response.body.equals(bytes)),
    `${what} bytes differ (${response.body.length} bytes: ${response.body.subarray(0, 12).toString('hex')}...)`);
}

// Rows of an SQLite database file, through the sqlite3 command line tool (JSON output).
export function queryDatabase(file, sql) {
  const output = execFileSync('sqlite3', ['-json', file, sql]).toString().trim();
  return output === '' ? [] : JSON.parse(output);
}

export function readBytes(file) {
  return fs.readFileSync(file);
}

// One urlencoded request from the given local address (another one of 127.0.0.0/8, say), which fetch
// cannot choose: status and the body as bytes.
export async function requestFrom(localAddress, url, { method = 'GET', body } = {}) {
  const http = await import('node:http');
  const headers = { 'User-Agent': userAgent };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/x-www-form-urlencoded';
    headers['Content-Length'] = Buffer.byteLength(body);
  }
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, localAddress }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// The Authorization header of HTTP basic authentication.
export function basicAuth(name, password) {
  return { Authorization: `Basic ${Buffer.from(`${name}:${password}`).toString('base64')}` };
}

// Headless Chromium (Debian's, or $CHROMIUM), sandboxed unless running as root, where it cannot be.
export async function launchBrowser() {
  const { chromium } = await import('playwright-core');
  const runningAsRoot = process.getuid?.() === 0;
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    // Playwright adds --no-sandbox unless the sandbox is asked for; Chromium can only sandbox without root.
    chromiumSandbox: !runningAsRoot,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// The bytes of a file, or null when there is none.
export function readBytesIfAny(file) {
  return fs.existsSync(file) ? fs.readFileSync(file) : null;
}
