// The site in headless Chromium: Japanese forms filled in and posted, charsets, images and screenshots.
import fs from 'node:fs';
import path from 'node:path';
import { readArguments, makeSuite, expect, expectEqual, sjis, readBytes, launchBrowser } from './lib.mjs';

const args = readArguments(process.argv.slice(2));
const { check, finish } = makeSuite(args, 'browser');
const out = args.out ?? '.';
fs.mkdirSync(out, { recursive: true });
const url = (relative) => args.base + relative;
const screenshot = (name) => path.join(out, `${args.server}-${name}.png`);

const browser = await launchBrowser();
// Diary saves ask for the editor's password (--editor NAME, the password in E2E_EDITOR_PASSWORD).
const httpCredentials = args.editor ? { username: args.editor, password: process.env.E2E_EDITOR_PASSWORD ?? '' } : undefined;
const context = await browser.newContext({ locale: 'ja-JP', viewport: { width: 1000, height: 800 }, httpCredentials });
const page = await context.newPage();

async function expectShiftJis(what) {
  expectEqual(await page.evaluate(() => document.characterSet), 'Shift_JIS', `${what} characterSet`);
}

async function expectBodyText(texts, what) {
  const body = await page.evaluate(() => document.body.innerText);
  for (const text of [].concat(texts)) {
    expect(body.includes(text), `${what} does not show ${JSON.stringify(text)}`);
  }
}

// Width and height of each loaded image in the element with this id (0 x 0 when it did not load).
async function imageSizes(id) {
  return page.evaluate((elementId) => [...document.querySelectorAll(`#${elementId} img`)].map(
    (img) => (img.complete ? `${img.naturalWidth}x${img.naturalHeight}` : 'pending')), id);
}

async function submit(selector) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click(selector)]);
}

await check('index page in Shift_JIS, with its screenshot', [], async () => {
  await page.goto(url('/'), { waitUntil: 'load' });
  await expectShiftJis('index');
  await expectBodyText(['Quorel のホームページ', '日記カレンダー', '雑草の名前を検索する'], 'index');
  await page.screenshot({ path: screenshot('index'), fullPage: true });
});

const sixDigits = Array(6).fill('16x21').join(' ');
const clock = ['16x21', '16x21', '9x21', '16x21', '16x21', '16x21'].join(' ');
for (const [id, expected] of [['numbrel', sixDigits], ['counter', sixDigits], ['horvik', clock], ['timer', clock]]) {
  await check(`index shows the six images of ${id}`, [id], async () => {
    if (page.url() !== url('/')) await page.goto(url('/'), { waitUntil: 'load' });
    expectEqual((await imageSizes(id)).join(' '), expected, `${id} image sizes`);
  });
}

for (const id of ['log', 'vistrel']) {
  await check(`index shows the image of the hit logger ${id}`, [id], async () => {
    const size = await page.evaluate((elementId) => {
      const img = document.getElementById(elementId);
      return `${img.naturalWidth}x${img.naturalHeight}`;
    }, id);
    expectEqual(size, '16x21', `${id} image size`);
  });
}

await check('chat: a post with half-width katakana shows as typed, in full width', ['chat'], async () => {
  await page.goto(url('/scripts/chat.exe'), { waitUntil: 'load' });
  await expectShiftJis('chat board');
  await page.fill('input[name=name]', '山田ﾀﾛｳ');
  await page.fill('input[name=address]', 'taro@example.com');
  await page.fill('input[name=kakikomi]', 'ﾌﾞﾗｳｻﾞｶﾗ ｶｷｺﾐ、表ソ能～①ですﾖ｡');
  await page.check('input[name=color][value="5"]');
  await submit('input[name=B1]');
  await expectShiftJis('chat after the post');
  await expectBodyText(['山田タロウ', 'ブラウザカラ カキコミ、表ソ能～①ですヨ。'], 'chat');
  const colour = await page.evaluate(() => [...document.querySelectorAll('font')]
    .find((font) => font.textContent.includes('ブラウザカラ'))?.getAttribute('color'));
  expectEqual(colour, '#0000ff', 'colour of the post');
  await page.screenshot({ path: screenshot('chat'), fullPage: true });
});

await check('calendar: a diary note with half-width katakana is saved and shown', ['calendar'], async () => {
  await page.goto(url('/scripts/calendar.exe?date=20261225.dat'), { waitUntil: 'load' });
  await expectShiftJis('calendar editor');
  await expectBodyText('(2026年12月25日)の書き込み', 'calendar editor');
  await page.fill('textarea[name=S1]', 'ｸﾘｽﾏｽ ﾊﾟｰﾃｨｰ\n表ソ能 ～ 二行目');
  await submit('input[name=B2]');
  await expectShiftJis('calendar month');
  await expectBodyText(['2026年12月', 'クリスマス パーティー\n表ソ能 ～ 二行目'], 'calendar month');
  const stored = readBytes(path.join(args.scripts, 'caldata/20261225.dat'));
  expect(stored.equals(sjis('クリスマス パーティー\r\n表ソ能 ～ 二行目')), 'note file differs');
  await page.click('a[href$="?date=20261225.dat"]');
  await page.waitForLoadState('load');
  expectEqual(await page.inputValue('textarea[name=S1]'), 'クリスマス パーティー\n表ソ能 ～ 二行目', 'editor text');
});

await check('kansou: feedback with half-width katakana is thanked and stored', ['kansou'], async () => {
  await page.goto(url('/kansou.html'), { waitUntil: 'load' });
  await expectShiftJis('feedback form');
  await page.fill('input[name=name]', '佐藤ﾊﾅｺ');
  await page.fill('input[name=address]', 'hanako@example.jp');
  await page.fill('textarea[name=kansou]', 'ﾃﾞｻﾞｲﾝが良いです。\n表ソ能');
  await submit('input[name=B1]');
  await expectShiftJis('thank-you page');
  await expectBodyText(['感想有り難うございました。', '私どものホームページに感想をお寄せ頂き有り難うございます。'], 'kansou');
  const file = readBytes(path.join(args.scripts, 'kansou.txt'));
  expect(file.includes(sjis('佐藤ハナコ,hanako@example.jp,デザインが良いです。\r\n表ソ能,')), 'kansou.txt lacks the record');
});

await check('weed: the search form finds a weed by its Japanese name', ['weed'], async () => {
  await page.goto(url('/weed.html'), { waitUntil: 'load' });
  await page.fill('input[name=name]', 'ﾒﾋｼﾊﾞ');
  await page.check('input[name=action][value="和名"]');
  await submit('input[name=B1]');
  await expectShiftJis('weed results');
  await expectBodyText(['Digitaria ciliaris', 'メヒシバ', 'southern crabgrass'], 'weed results');
});

await check('sample.html: the GET form as shipped (ｶﾀｶﾅ) shows its value', ['sample'], async () => {
  await page.goto(url('/sample.html'), { waitUntil: 'load' });
  await expectShiftJis('sample form');
  expectEqual(await page.inputValue('form[method=GET] input[name=field1]'), 'ｶﾀｶﾅ', 'default value');
  await submit('form[method=GET] input[type=submit]');
  expectEqual(new URL(page.url()).search, '?field1=%B6%C0%B6%C5', 'query sent');
  await expectShiftJis('sample page');
  await expectBodyText(['Osmiva 出力サンプル', 'field1=カタカナ'], 'sample page');
});

await browser.close();
finish();
