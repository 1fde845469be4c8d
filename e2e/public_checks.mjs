// The site in public: other addresses, HTTPS and its redirect, the site's time zone, fresh board pages, the owner's own pages, the error log.
//
//   node e2e/public_checks.mjs --base URL --site DIR --server NAME --results FILE --out DIR --serve-log FILE
//     [--also URL,URL]      the same site on other addresses (each checked for its pages)
//     [--zone ZONE]         the zone the start-up lines name and the board stamps its posts in
//     [--fresh yes]         a post to sprokel and parlemo is seen at once, in Chromium and by 20 GETs
//     [--owner-page yes]    an owner's UTF-8 page keeps its charset
//     [--error-log yes]     an error page leaves its line in the server's error log (SITE/logs)
//     [--redirect URL]      plain HTTP there is sent on to --base (HTTPS)
//     [--editor NAME]       over --base (HTTPS): Chromium posts to a board and saves a diary note with the password
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import {
  readArguments, makeSuite, expect, expectEqual, formBody, request, expectPage, expectText, sjis, fromSjis,
} from './lib.mjs';

const args = readArguments(process.argv.slice(2));
const { check, finish } = makeSuite(args, 'public');
const url = (relative) => args.base + relative;
const out = args.out ?? '.';
const screenshot = (name) => path.join(out, `${args.server}-${name}.png`);
const run = Date.now().toString(36);

const post = (target, fields, base = args.base) => request(base + target, { method: 'POST', body: formBody(fields) });

// The general date-and-time text of this moment in ZONE, and a minute either side.
function zoneTimes(zone) {
  const format = new Intl.DateTimeFormat('en-CA', {
    timeZone: zone, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit',
    hour: '2-digit', minute: '2-digit', second: '2-digit',
  });
  const text = (ms) => {
    const part = Object.fromEntries(format.formatToParts(new Date(ms)).map((p) => [p.type, p.value]));
    return `${part.year}/${part.month}/${part.day} ${part.hour}:${part.minute}:${part.second}`;
  };
  return { before: text(Date.now() - 60000), after: text(Date.now() + 60000) };
}

let browser;
async function newPage(options = {}) {
  browser ??= await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ locale: 'ja-JP', ...options });
  return context.newPage();
}

async function bodyText(page) {
  return page.evaluate(() => document.body.innerText);
}

// The board's colour choice, where its form has one.
async function checkColour(page) {
  if (await page.$('input[name=color][value="2"]')) await page.check('input[name=color][value="2"]');
}

async function submit(page, selector) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click(selector)]);
}

if (args.also) {
  await check('the site answers on its other addresses too (a second IPv4 one, IPv6 ::1)', ['sample'], async () => {
    for (const base of args.also.split(',')) {
      const index = await request(`${base}/`);
      expectPage(index, `${base}/`);
      expectText(index, 'Quorel のホームページ', `${base}/`);
      const sample = await request(`${base}/scripts/sample.exe?field1=x`);
      expectPage(sample, `${base}/scripts/sample.exe`);
      expectText(sample, 'field1=x', `${base}/scripts/sample.exe`);
    }
  });
}

if (args['serve-log']) {
  await check('the start-up lines say whether passwords travel readable', [], async () => {
    const log = fs.readFileSync(args['serve-log'], 'utf8');
    const warned = log.includes('plain HTTP: passwords (the diary editor\'s) travel readable');
    expectEqual(warned, args.base.startsWith('http://'), `the warning about readable passwords at ${args.base}`);
    const serving = log.split('\n').find((line) => line.startsWith('==> serving on ')) ?? '';
    expect(serving.split(' ').includes(`${args.base}/`), `the start-up lines do not name ${args.base}/: ${serving}`);
  });
}

if (args.zone) {
  await check(`the start-up lines name the zone ${args.zone}`, [], async () => {
    const log = fs.readFileSync(args['serve-log'], 'utf8');
    expect(log.includes(`    time zone: ${args.zone} (`), `the start-up lines do not name ${args.zone}:\n${log}`);
    expectEqual(fs.readFileSync(path.join(args.site, 'conf/timezone'), 'utf8'), `${args.zone}\n`, 'conf/timezone');
  });

  await check(`a chat post is stamped in ${args.zone}`, ['chat'], async () => {
    const name = `時刻${run}`;
    const { before } = zoneTimes(args.zone);
    const posted = await post('/scripts/chat.exe', { name, address: 'zone@example.com', kakikomi: 'いま何時', color: '1' });
    const { after } = zoneTimes(args.zone);
    expectPage(posted, 'chat post');
    const stamp = fromSjis(posted.body).match(new RegExp(`>${name}</A>　　(\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d)`))?.[1];
    expect(stamp, 'the post has no stamp');
    expect(stamp >= before && stamp <= after, `stamped ${stamp}, not between ${before} and ${after} (${args.zone})`);
  });
}

if (args.fresh) {
  for (const [program, pageName] of [['sprokel', 'chat.htm'], ['parlemo', 'parlen.htm']]) {
    await check(`${program}: /${pageName} carries Cache-Control: no-cache and shows each post at once (20 of 20)`,
      [program], async () => {
        const misses = [];
        for (let i = 1; i <= 20; i += 1) {
          const text = `即時${run}の${i}`;
          await post(`/scripts/${program}.exe`, { name: '即時', address: 'a@b', kakikomi: text, color: '2' });
          const page = await request(url(`/${pageName}`));
          expectPage(page, `/${pageName}`);
          expect(/(^|,)\s*no-cache\s*(,|$)/i.test(page.headers.get('cache-control') ?? ''),
            `Cache-Control of /${pageName} is ${page.headers.get('cache-control')}`);
          if (!page.body.includes(sjis(text))) misses.push(i);
        }
        expect(misses.length === 0, `the GET right after post ${misses.join(', ')} showed the page before it`);
      });

    await check(`${program}: Chromium shows each post on /${pageName} after the redirect`, [program], async () => {
      const page = await newPage();
      await page.goto(url(`/${pageName}`), { waitUntil: 'load' });
      for (let i = 1; i <= 3; i += 1) {
        const text = `ﾌﾞﾗｳｻﾞ${run}の${i}`;
        await page.fill('input[name=name]', '閲覧者');
        await page.fill('input[name=address]', 'browser@example.com');
        await page.fill('input[name=kakikomi]', text);
        await checkColour(page);
        // The program's refresh page sends the browser on to the static page it has just written.
        await Promise.all([page.waitForURL(`**/scripts/${program}.exe`), page.click('input[name=B1]')]);
        await page.waitForURL(url(`/${pageName}`), { waitUntil: 'load' });
        const shown = await bodyText(page);
        expect(shown.includes(`ブラウザ${run}の${i}`), `post ${i} is not on the page Chromium shows`);
      }
      await page.screenshot({ path: screenshot(`${program}-fresh`), fullPage: true });
      await page.context().close();
    });
  }
}

if (args['owner-page']) {
  await check('an owner\'s UTF-8 page keeps its charset and shows right in Chromium', [], async () => {
    const text = '店主の頁です、ｶﾀｶﾅも〜①';
    fs.writeFileSync(path.join(args.htdocs, 'owner-utf8.html'),
      `<!DOCTYPE html><html><head><meta charset="utf-8"><title>店主</title></head><body><p>${text}</p></body></html>\n`);
    const response = await request(url('/owner-utf8.html'));
    expectEqual(response.status, 200, 'status');
    expect(!/shift_jis/i.test(response.contentType), `content type is "${response.contentType}"`);
    const page = await newPage();
    await page.goto(url('/owner-utf8.html'), { waitUntil: 'load' });
    expectEqual(await page.evaluate(() => document.characterSet), 'UTF-8', 'characterSet');
    expect((await bodyText(page)).includes(text), `the page does not show ${text}`);
    await page.context().close();
    // The site's own pages are still named Shift_JIS.
    expectPage(await request(url('/')), '/');
    expectPage(await request(url('/kansou.html')), '/kansou.html');
  });
}

if (args['error-log']) {
  await check('an error page leaves one line in the server\'s error log', ['sample'], async () => {
    const logs = path.join(args.site, 'logs');
    const target = `/scripts/sample.exe?bad=%ZZ&r=${run}`;
    const response = await request(url(target));
    expectPage(response, 'error page');
    expectText(response, ['内部エラー', 'malformed percent escape'], 'error page');
    const wanted = 'sample: error page, error 13 Type mismatch: malformed percent escape in form data (GET /scripts/sample.exe)';
    let found = false;
    for (let attempt = 0; attempt < 30 && !found; attempt += 1) {
      if (attempt > 0) await new Promise((resolve) => setTimeout(resolve, 100));
      found = fs.readdirSync(logs).some((name) => fs.readFileSync(path.join(logs, name), 'utf8').includes(wanted));
    }
    expect(found, `no log in ${logs} holds "${wanted}"`);
  });
}

if (args.redirect) {
  await check('plain HTTP is sent on to the HTTPS site, path and query kept', [], async () => {
    for (const target of ['/', '/scripts/calendar.exe?month=9705']) {
      const response = await request(args.redirect + target);
      expect([301, 302, 307, 308].includes(response.status), `${target}: status ${response.status}`);
      expectEqual(response.headers.get('location'), url(target), `${target}: Location`);
    }
  });
}

if (args.editor) {
  await check('over HTTPS Chromium posts to a board and saves a diary note with the editor password',
    ['chat', 'calendar'], async () => {
      expect(args.base.startsWith('https://'), `${args.base} is not HTTPS`);
      const page = await newPage({
        ignoreHTTPSErrors: true,
        httpCredentials: { username: args.editor, password: process.env.E2E_EDITOR_PASSWORD },
      });
      await page.goto(url('/scripts/chat.exe'), { waitUntil: 'load' });
      await page.fill('input[name=name]', '暗号');
      await page.fill('input[name=address]', 'tls@example.com');
      await page.fill('input[name=kakikomi]', `ﾋﾐﾂ${run}`);
      await checkColour(page);
      await submit(page, 'input[name=B1]');
      expect((await bodyText(page)).includes(`ヒミツ${run}`), 'the post is not on the board');
      await page.goto(url('/scripts/calendar.exe?date=20270101.dat'), { waitUntil: 'load' });
      await page.fill('textarea[name=S1]', `ｼﾝﾈﾝ ${run}`);
      await submit(page, 'input[name=B2]');
      expect((await bodyText(page)).includes(`シンネン ${run}`), 'the note is not on the month page');
      const stored = fs.readFileSync(path.join(args.scripts, 'caldata/20270101.dat'));
      expect(stored.equals(sjis(`シンネン ${run}`)), 'the note file differs');
      await page.screenshot({ path: screenshot('calendar'), fullPage: true });
      await page.context().close();
    });
}

await browser?.close();
finish();
