// Checks of the owner's page on a site with an editor password: refused without it, and in Chromium
// with it: removals from both boards, the posting rules edited and applied.
import {
  readArguments, makeSuite, expect, expectEqual, formBody, request, expectPage, expectText, expectNoText,
  basicAuth, launchBrowser,
} from './lib.mjs';

const args = readArguments(process.argv.slice(2));
const { check, finish } = makeSuite(args, 'keeper');
const url = (relative) => args.base + relative;
const post = (relative, fields) => request(url(relative), { method: 'POST', body: formBody(fields) });
const password = process.env.E2E_EDITOR_PASSWORD;
if (!password || !args.editor) throw new Error('--editor NAME and E2E_EDITOR_PASSWORD are required');
const keeper = '/scripts/keeper.exe';

await check('the owner\'s page needs the editor password (401)', ['keeper'], async () => {
  for (const headers of [{}, basicAuth(args.editor, `${password}x`), basicAuth('nobody', password)]) {
    for (const [method, body] of [['GET', undefined], ['POST', 'do=remove&id=1']]) {
      const response = await request(url(keeper), { method, body, headers });
      expectEqual(response.status, 401, `${method} ${headers.Authorization ? 'with a wrong password' : 'without a password'}`);
    }
  }
  const response = await request(url(keeper), { headers: basicAuth(args.editor, password) });
  expectPage(response, 'keeper with the password');
  expectText(response, '管理画面', 'keeper');
});

const browser = await launchBrowser();
// A phone's screen.
const context = await browser.newContext({
  locale: 'ja-JP', viewport: { width: 390, height: 844 }, httpCredentials: { username: args.editor, password },
  ignoreHTTPSErrors: true,  // the run's own certificate
});
const page = await context.newPage();

async function submit(selector) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click(selector)]);
}

async function bodyText() {
  return page.evaluate(() => document.body.innerText);
}

await check('in Chromium the owner removes a post of each board and only it', ['keeper', 'chat', 'sprokel', 'parlen', 'parlemo'],
  async () => {
    const tag = `k${Date.now()}`;
    for (const n of [1, 2, 3]) {
      const ring = n === 2 ? 'sprokel' : 'chat';
      const table = n === 2 ? 'parlemo' : 'parlen';
      expectEqual((await post(`/scripts/${ring}.exe`, { name: '持ち主', address: 'k@example.jp', kakikomi: `${tag}-ring-${n}`, color: '1' })).status, 200, `${ring} post`);
      expectEqual((await post(`/scripts/${table}.exe`, { name: '持ち主', address: 'k@example.jp', kakikomi: `${tag}-table-${n}`, color: '1' })).status, 200, `${table} post`);
    }
    await page.goto(url(keeper), { waitUntil: 'load' });
    expectEqual(await page.evaluate(() => document.characterSet), 'Shift_JIS', 'keeper characterSet');
    const shown = await bodyText();
    for (const text of [`${tag}-ring-2`, `${tag}-table-2`, '投稿元: 127.0.0.1']) {
      expect(shown.includes(text), `the owner's page does not show ${text}`);
    }
    await page.locator('p', { hasText: `${tag}-ring-2` }).locator('input[type=checkbox]').check();
    await page.locator('p', { hasText: `${tag}-table-2` }).locator('input[type=checkbox]').check();
    await submit('input[type=submit]');
    expect((await bodyText()).includes('2件の投稿を削除しました。'), 'no word of the removal');
    const pages = [
      ['chat.exe', await request(url('/scripts/chat.exe')), 'ring'],
      ['chat.htm', await request(url('/chat.htm')), 'ring'],
      ['parlen.exe', await request(url('/scripts/parlen.exe')), 'table'],
      ['parlen.htm', await request(url('/parlen.htm')), 'table'],
    ];
    for (const [what, response, board] of pages) {
      expectPage(response, what);
      expectNoText(response, `${tag}-${board}-2`, what);
      expectText(response, [`${tag}-${board}-1`, `${tag}-${board}-3`], what);
    }
    // A visit to the static boards finds their pages as the owner's page left them.
    for (const [program, file] of [['sprokel', '/chat.htm'], ['parlemo', '/parlen.htm']]) {
      const before = (await request(url(file))).body;
      await request(url(`/scripts/${program}.exe`));
      expect((await request(url(file))).body.equals(before), `${program} wrote ${file} again`);
    }
  });

await check('in Chromium the owner sets a rule, and a post breaking it is refused and listed', ['keeper', 'chat'], async () => {
  await page.goto(url(`${keeper}?view=rules`), { waitUntil: 'load' });
  const before = await page.inputValue('textarea[name=rules]');
  await page.fill('textarea[name=rules]', `${before}refuse-word 迷惑広告\n`);
  await submit('input[type=submit]');
  expect((await bodyText()).includes('保存しました。'), 'the rules were not saved');
  const refused = await post('/scripts/chat.exe', { name: 'n', address: 'a@b', kakikomi: '迷惑広告です', color: '1' });
  expectPage(refused, 'refused post');
  expectText(refused, ['投稿できませんでした', '使えない言葉が含まれています。'], 'refused post');
  expectNoText(await request(url('/scripts/chat.exe')), '迷惑広告です', 'chat after the refused post');
  await page.goto(url(`${keeper}?view=refusals`), { waitUntil: 'load' });
  expect((await bodyText()).includes('迷惑広告です'), 'the refusal is not listed');
  await page.goto(url(`${keeper}?view=rules`), { waitUntil: 'load' });
  await page.fill('textarea[name=rules]', before);
  await submit('input[type=submit]');
});

await browser.close();
finish();
