// HTTP checks of every program of a served site: main paths, Japanese posts, redirects, images, private data.
import fs from 'node:fs';
import path from 'node:path';
import {
  readArguments, makeSuite, expect, expectEqual, sjis, fromSjis, formBody, request, userAgent,
  expectPage, expectText, expectNoText, expectImage, queryDatabase, readBytes, requestFrom, readBytesIfAny,
  sitePrograms, programUid, basicAuth,
} from './lib.mjs';

const args = readArguments(process.argv.slice(2));
const { check, finish } = makeSuite(args, 'http');
const url = (relative) => args.base + relative;
const post = (relative, fields) => request(url(relative), { method: 'POST', body: formBody(fields) });
// Diary saves need the editor's password (--editor NAME, the password in E2E_EDITOR_PASSWORD).
const editorAuth = args.editor ? basicAuth(args.editor, process.env.E2E_EDITOR_PASSWORD ?? '') : {};
const scriptsFile = (relative) => path.join(args.scripts, relative);

// The built-in glyphs as the programs carry them.
const glyph = Object.fromEntries(Object.entries({
  digit0: '47494638376110001500910000FFFFFF4A7B9452C6FF0000002C00000000100015000002409C8FA9BBE20F931802D83BE77114666D54E0068CA27292635822A9DB6E5340D79D52E7013AEBB78A8AB156146191F83A064D9F086753BC5832124F8481CD2E0A003B',
  digit1: '47494638376110001500910000FFFFFF395A6B52C6FF0000002C000000001000150000023F9C8FA9BBE10F5318300AE4681DE29EA70880678089486AD33962199B66D5D429F3EBAA60FDE107EA5A21803DE1AF550C214B931927A6B3486E3E86F58A2800003B',
  colon: '47494638376109001500910000FFFFFF52C6FF0000000000002C0000000009001500000215948FA9CB8DB1028049D2EAB236F74D6545DB482E05003B',
  am: '47494638376110001500910000FFFFFF315A6B52C6FF0000002C00000000100015000002339C8FA9CBED0FA37C20D59AC4D0467B840DD82522027072DC061EA33BC5494007886DDF478E0FB951FBF57E3E855037DBC96405003B',
  pm: '47494638376110001500910000FFFFFF315A6B52C6FF0000002C00000000100015000002349C8FA9CBED0FA37C21D56A07D67C73835D1F1894E1E16D2738B50920C00830D08870D8F83EC7B8410BDE14BF41B1A6B0215DAD02003B',
  blank: '47494638396101000100800000000000FFFFFF21F90401000000002C000000000100010000020144003B',
}).map(([name, hex]) => [name, Buffer.from(hex, 'hex')]));

// The target of a page's refresh META line.
function refreshTarget(response) {
  const match = /<META HTTP-EQuiv=Refresh Content="(\d+); URL=([^"]*)">/.exec(response.body.toString('latin1'));
  expect(match, 'no refresh line');
  return { delay: Number(match[1]), target: match[2] };
}

// ---- The static pages.

await check('index page links every program and draws counters and clocks', [], async () => {
  const response = await request(url('/'));
  expectPage(response, 'index');
  expectText(response, 'Quorel のホームページ', 'index');
  for (const program of sitePrograms) {
    if (['kansou', 'opinex', 'weed', 'sample', 'keeper'].includes(program)) continue; // form pages; the owner's page
    expectText(response, `/scripts/${program}.exe`, 'index');
  }
  for (const program of ['numbrel', 'counter', 'horvik', 'timer']) {
    for (let p = 1; p <= 6; p += 1) {
      expect(response.body.includes(sjis(`/scripts/${program}.exe?`)) &&
        new RegExp(`/scripts/${program}\\.exe\\?[^"]*p=${p}"`).test(response.body.toString('latin1')),
        `index lacks ${program} position ${p}`);
    }
  }
  expectText(response, ['/kansou.html', '/opinex.html', '/weed.html', '/sample.html'], 'index');
});

await check('static form pages post to their programs', [], async () => {
  const forms = {
    '/kansou.html': ['ACTION="/scripts/kansou.exe"', 'name=name', 'name=address', 'name=kansou'],
    '/opinex.html': ['ACTION="/scripts/opinex.exe"', 'name=name', 'name=address', 'name=kansou'],
    '/weed.html': ['ACTION="/scripts/weed.exe"', 'name=name', 'value="学名"', 'value="和名"', 'value="米名"',
      'value="BAYER"'],
    '/sample.html': ['ACTION="/scripts/sample.exe?from=form"', 'name=field1', 'name=field2 value="ON"'],
  };
  for (const [page, texts] of Object.entries(forms)) {
    const response = await request(url(page));
    expectPage(response, page);
    expectText(response, texts, page);
  }
});

// ---- Demonstrations.

await check('sample shows the request it got', ['sample'], async () => {
  const response = await request(url('/scripts/sample.exe?field1=abc&field2=ON'));
  expectPage(response, 'sample');
  expectText(response, [
    '<Center><H1>Osmiva 出力サンプル</H1></Center>', '<b>Query String:</b> field1=abc&amp;field2=ON<br>',
    '<tr><td>Field1<td>abc', '<tr><td>CGI_RequestMethod<td>GET', '<tr><td>CGI_ScriptName<td>/scripts/sample.exe',
    '<tr><td>CGI_RemoteAddr<td>127.0.0.1', `<tr><td>CGI_UserAgent<td>${userAgent}`,
    `<tr><td>CGI_ServerPort<td>${new URL(args.base).port}`, '<tr><td>CGI_GatewayInterface<td>CGI/1.1',
  ], 'sample');
});

await check('sample decodes a Japanese POST, half-width kana as full-width', ['sample'], async () => {
  const body = formBody({ field1: 'ｶﾞｲﾄﾞ表ソ能～①', field3: 'a&b' });
  const response = await request(url('/scripts/sample.exe?from=query'), { method: 'POST', body });
  expectPage(response, 'sample');
  expectText(response, [
    `<b>Posted Data:</b> ${body.replaceAll('&', '&amp;')}<br>`, 'Field1</b><Font Color="#FF0000"> ガイド表ソ能～① </Font> <br>',
    ' 1: field1=ガイド表ソ能～①<br>', ' 2: field3=a&amp;b<br>', ' 3: from=query<br>',
    'CGI_RequestMethod = POST<br>', `CGI_ContentLength = ${Buffer.byteLength(body)}<br>`,
    'CGI_ContentType = application/x-www-form-urlencoded<br>',
  ], 'sample');
});

await check('path info and the translated path under the document root', ['sample'], async () => {
  const response = await request(url('/scripts/sample.exe/foo/bar'));
  expectPage(response, 'sample');
  expectText(response, ['CGI_PathInfo = /foo/bar<br>', `CGI_PathTranslated = ${args.htdocs}/foo/bar<br>`,
    'CGI_ScriptName = /scripts/sample.exe<br>'], 'sample');
});

await check('Shift-JIS bytes of a query reach the program as sent (C0, C1, F5 to FF included)', ['sample'], async () => {
  const queries = [
    ['field1=%B6%C0%B6%C5', 'カタカナ'],  // sample.html's GET form as shipped: ｶﾀｶﾅ
    ['field1=%C1%DE%C0', 'ヂタ'],
    ['field1=%FA%40%FB%FC', 'ⅰ髙'],
    ['field1=%F5%40&x=%FF%FF&y=%f9%fc', null],
  ];
  for (const [query, shown] of queries) {
    const response = await request(url(`/scripts/sample.exe?${query}`));
    expectPage(response, query);
    expectText(response, `<b>Query String:</b> ${query.replaceAll('&', '&amp;')}<br>`, query);
    if (shown) expectText(response, ` 1: field1=${shown}<br>`, query);
  }
});

await check('a malformed escape in the query gets the error page', ['sample'], async () => {
  for (const query of ['a=%zz', 'a=%', 'a=1&b=%4g']) {
    const response = await request(url(`/scripts/sample.exe?${query}`));
    expectPage(response, query);
    expectText(response, ['<H1>/scripts/sample.exeのエラー</H1><hr>',
      'Type mismatch: malformed percent escape in form data Error Number =  13'], query);
  }
});

await check('a body over 1 MiB gets the error page, one over 16 MiB the server\'s 413', ['sample'], async () => {
  const mib = 1048576;
  for (const size of [mib + 1, 2 * mib, 16 * mib]) {
    const response = await request(url('/scripts/sample.exe'), { method: 'POST', body: Buffer.alloc(size, 'x') });
    expectPage(response, `a body of ${size} bytes`);
    expectText(response, 'Request body too large: the limit is 1048576 bytes Error Number =  5', `${size} bytes`);
  }
  // Only the announced length: the server refuses before the body, and a client still sending would see a reset.
  const refused = await rawExchange(`POST /scripts/sample.exe HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n` +
    `Content-Length: ${16 * mib + 1}\r\n`);
  expectEqual(refused.status, 413, 'status of a body over 16 MiB');
});

await check('cookie sets its cookie and refreshes to the calendar', ['cookie'], async () => {
  const response = await request(url('/scripts/cookie.exe?x=1'));
  expectPage(response, 'cookie');
  expectEqual(response.headers.getSetCookie().map((line) => line.trim()).join('|'),
    'test=test; expires=Fri, 31-Dec-2049 23:59:59 GMT; path=/scripts/', 'Set-Cookie');
  expectEqual(JSON.stringify(refreshTarget(response)), JSON.stringify({ delay: 5, target: '/scripts/calendar.exe' }),
    'refresh');
  expectText(response, 'Cookieを送りましたよ。', 'cookie');
});

await check('the cookie page\'s refresh target is the calendar', ['cookie', 'calendar'], async () => {
  const { target } = refreshTarget(await request(url('/scripts/cookie.exe')));
  const response = await request(url(target));
  expectPage(response, 'calendar');
  expectText(response, ['Quorel CALENDAR Ver 0.9', '<th width=10%>曜日</th>'], 'calendar');
});

// ---- Calendars: the file one and the database one.

const today = new Date();
const thisMonthTitle = `${today.getFullYear()}年${today.getMonth() + 1}月`;

for (const [program, credit] of [['calendar', 'CALENDAR'], ['tovask', 'TOVASK']]) {
  const script = `/scripts/${program}.exe`;

  await check(`${program} month pages`, [program], async () => {
    const month = await request(url(`${script}?month=9705`));
    expectPage(month, program);
    expectText(month, ['<TITLE>1997年5月</TITLE>', `<A HREF=${script}?month=9704>前月</A>`,
      `<A HREF=${script}?month=9706>翌月</A>`, `<td><A HREF=${script}?date=19970501.dat>1</A>\r\n<td>木`,
      `Quorel ${credit} Ver 0.9 By `], program);
    const current = await request(url(script));
    expectPage(current, program);
    expectText(current, `<TITLE>${thisMonthTitle}</TITLE>`, program);
  });

  await check(`${program} saves a Japanese note and shows it`, [program], async () => {
    const key = program === 'calendar' ? '20261224.dat' : '20261223.dat';
    const editor = await request(url(`${script}?date=${key}`));
    expectPage(editor, `${program} editor`);
    expectText(editor, [`<H2>(${key.slice(0, 4)}年12月${key.slice(6, 8)}日)の書き込み</H2>`,
      `<form method=POST action=${script}>`, `<input type=hidden name=hidden value=${key}>`], program);
    const saved = await request(url(script), { method: 'POST', headers: editorAuth,
      body: formBody({ hidden: key, S1: 'ｸﾘｽﾏｽ･ｲﾌﾞ 表ソ能\r\n<b>二行目</b>', B2: '送信' }) });
    expectPage(saved, `${program} save`);
    expectText(saved, ['<TITLE>2026年12月</TITLE>', 'クリスマス・イブ 表ソ能\r<BR>&lt;b&gt;二行目&lt;/b&gt;'], program);
    const stored = 'クリスマス・イブ 表ソ能\r\n<b>二行目</b>';
    if (program === 'calendar') {
      expect(readBytes(scriptsFile(`caldata/${key}`)).equals(sjis(stored)), 'note file differs');
    } else {
      const rows = queryDatabase(scriptsFile('calendar.mdb'),
        `SELECT "caldata" FROM "calendar" WHERE "Date" = '${key}'`);
      expectEqual(JSON.stringify(rows), JSON.stringify([{ caldata: stored }]), 'calendar record');
    }
    const again = await request(url(`${script}?date=${key}`));
    expectText(again, 'name=S1 cols=80>クリスマス・イブ 表ソ能\r\n&lt;b&gt;二行目&lt;/b&gt;</textarea>', program);
  });
}

// ---- Chat boards.

await check('chat shows its board and stores a Japanese post', ['chat'], async () => {
  const board = await request(url('/scripts/chat.exe'));
  expectPage(board, 'chat');
  expectText(board, ['<TITLE>Quorel CHAT Ver 0.9</TITLE>', '<form ACTION=/scripts/chat.exe METHOD=POST>'], 'chat');
  const before = Number(readBytes(scriptsFile('chatdata/chat.dat')).toString().trim());
  const posted = await post('/scripts/chat.exe',
    { name: '山田ﾀﾛｳ', address: 'taro@example.com', kakikomi: 'ｺﾝﾆﾁﾊ、掲示板です<i>', color: '3', B1: '送信' });
  expectPage(posted, 'chat post');
  expectText(posted, ['>山田タロウ</A>', '<FONT COLOR=#ff0000>コンニチハ、掲示板です&lt;i&gt;</FONT>'], 'chat post');
  const slot = before === 20 ? 1 : before + 1;
  expectEqual(readBytes(scriptsFile('chatdata/chat.dat')).toString().trim(), String(slot), 'chat.dat');
  const slotFile = readBytes(scriptsFile(`chatdata/${String(slot).padStart(8, '0')}.dat`));
  expect(slotFile.includes(sjis('<FONT COLOR=#ff0000>コンニチハ、掲示板です&lt;i&gt;</FONT>\r\n')),
    `slot ${slot} lacks the post`);
});

await check('sprokel writes chat.htm and refreshes to it', ['sprokel'], async () => {
  const response = await post('/scripts/sprokel.exe',
    { name: '鈴木', address: 'suzuki@example.com', kakikomi: 'ｽﾌﾟﾛｹﾙから', color: '5', B1: '送信' });
  expectPage(response, 'sprokel');
  expectEqual(JSON.stringify(refreshTarget(response)), JSON.stringify({ delay: 0, target: '/chat.htm' }),
    'refresh');
  const page = await request(url('/chat.htm'));
  expectPage(page, '/chat.htm');
  expectText(page, ['<HTML><HEAD><TITLE>Quorel SPROKEL Ver 0.9</TITLE>',
    '<form ACTION=/scripts/sprokel.exe METHOD=POST>', '<FONT COLOR=#0000ff>スプロケルから</FONT>'], '/chat.htm');
  expect(fs.existsSync(path.join(args.htdocs, 'chat.htm')), 'chat.htm is not in the document root');
});

await check('chat and sprokel share one board', ['chat', 'sprokel'], async () => {
  await post('/scripts/sprokel.exe', { name: '共有', address: 'a@b', kakikomi: '同じ掲示板', color: '0' });
  expectText(await request(url('/scripts/chat.exe')), '同じ掲示板', 'chat');
});

await check('parlen stores a multi-line post and pages the board', ['parlen'], async () => {
  const board = await request(url('/scripts/parlen.exe'));
  expectPage(board, 'parlen');
  expectText(board, ['<TITLE>Quorel PARLEN Ver 0.9</TITLE>', '<form ACTION=/scripts/parlen.exe METHOD=POST>'],
    'parlen');
  const posted = await post('/scripts/parlen.exe',
    { name: '田中ｼﾞﾛｳ', address: 'jiro@example.com', kakikomi: '一行目です\r\n<二行目>', B1: '発言する' });
  expectPage(posted, 'parlen post');
  expectText(posted, ['>田中ジロウ</A>', '一行目です\r<BR>&lt;二行目&gt;', 'name=next value='], 'parlen post');
  expectNoText(posted, '<二行目>', 'parlen post');
  const rows = queryDatabase(scriptsFile('chat.mdb'), 'SELECT "Name", "kakikomi" FROM "CHAT" ORDER BY "id" DESC LIMIT 1');
  expectEqual(rows[0]?.Name, '田中ジロウ', 'CHAT record');
});

await check('parlemo writes parlen.htm and refreshes to it', ['parlemo'], async () => {
  const response = await post('/scripts/parlemo.exe',
    { name: '高橋', address: 'takahashi@example.com', kakikomi: 'ﾊﾟﾙﾚﾓです', color: '6', B1: '送信' });
  expectPage(response, 'parlemo');
  expectEqual(JSON.stringify(refreshTarget(response)), JSON.stringify({ delay: 0, target: '/parlen.htm' }),
    'refresh');
  const page = await request(url('/parlen.htm'));
  expectPage(page, '/parlen.htm');
  expectText(page, ['<HTML><HEAD><TITLE>Quorel PARLEMO Ver 0.9</TITLE>',
    '<form ACTION=/scripts/parlemo.exe METHOD=POST>', '<FONT COLOR=#ff00ff>パルレモです</FONT>'], '/parlen.htm');
});

await check('parlen and parlemo share one table', ['parlen', 'parlemo'], async () => {
  await post('/scripts/parlemo.exe', { name: '共有', address: 'a@b', kakikomi: '同じテーブル', color: '1' });
  expectText(await request(url('/scripts/parlen.exe')), '同じテーブル', 'parlen');
});

// ---- Counters, clocks and hit loggers: image responses.

await check('numbrel counts on position 1 and draws its digits', ['numbrel'], async () => {
  expectImage(await request(url('/scripts/numbrel.exe?c=e2e&p=1')), glyph.digit0, 'p=1');
  expectEqual(readBytes(scriptsFile('e2e.txt')).toString(), '000001\r\n', 'count file');
  expectImage(await request(url('/scripts/numbrel.exe?c=e2e&p=6')), glyph.digit1, 'p=6');
  expectImage(await request(url('/scripts/numbrel.exe?c=e2e&p=7')), glyph.blank, 'p=7');
  expectEqual(readBytes(scriptsFile('e2e.txt')).toString(), '000001\r\n', 'count file after reads');
});

await check('counter sends its digit files', ['counter'], async () => {
  const digit = (n) => readBytes(scriptsFile(`digit/${n}.gif`));
  expectImage(await request(url('/scripts/counter.exe?c=e2e-files&p=1')), digit(0), 'p=1');
  expectImage(await request(url('/scripts/counter.exe?c=e2e-files&p=6')), digit(1), 'p=6');
  expectImage(await request(url('/scripts/counter.exe?c=e2e-files')), digit(10), 'no p');
  expectEqual(readBytes(scriptsFile('e2e-files.txt')).toString(), '000001\r\n', 'count file');
});

await check('horvik draws the clock', ['horvik'], async () => {
  expectImage(await request(url('/scripts/horvik.exe?p=1')), [glyph.digit0, glyph.digit1], 'p=1');
  expectImage(await request(url('/scripts/horvik.exe?p=3')), glyph.colon, 'p=3');
  expectImage(await request(url('/scripts/horvik.exe?p=6')), [glyph.am, glyph.pm], 'p=6');
  expectImage(await request(url('/scripts/horvik.exe?p=0')), glyph.blank, 'p=0');
});

await check('timer sends its glyph files', ['timer'], async () => {
  const file = (n) => readBytes(scriptsFile(`time/${n}.gif`));
  expectImage(await request(url('/scripts/timer.exe?p=3')), file(10), 'p=3');
  expectImage(await request(url('/scripts/timer.exe?p=6')), [file(11), file(12)], 'p=6');
  expectImage(await request(url('/scripts/timer.exe')), file(13), 'no p');
});

await check('log answers with the 0 glyph and appends the visit', ['log'], async () => {
  const logFile = scriptsFile('log.txt');
  const before = fs.existsSync(logFile) ? readBytes(logFile).length : 0;
  expectImage(await request(url('/scripts/log.exe')), glyph.digit0, 'log');
  const added = fromSjis(readBytes(logFile).subarray(before));
  expect(new RegExp(`^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d,127\\.0\\.0\\.1,[^,]*,${userAgent.replace('.', '\\.')}\r\n$`)
    .test(added), `log line ${JSON.stringify(added)}`);
});

await check('vistrel answers with the 0 glyph and records the visit', ['vistrel'], async () => {
  const count = () => queryDatabase(scriptsFile('log.mdb'), 'SELECT COUNT(*) AS n FROM "log"')[0].n;
  const before = count();
  expectImage(await request(url('/scripts/vistrel.exe')), glyph.digit0, 'vistrel');
  expectEqual(count(), before + 1, 'log records');
  const [last] = queryDatabase(scriptsFile('log.mdb'),
    'SELECT "CGI_RemoteAddr" AS a, "CGI_UserAgent" AS u FROM "log" ORDER BY rowid DESC LIMIT 1');
  expectEqual(JSON.stringify(last), JSON.stringify({ a: '127.0.0.1', u: userAgent }), 'log record');
});

// ---- Feedback and search forms.

const feedback = { name: '佐藤ﾊﾅｺ', address: 'hanako@example.jp', kansou: 'とても良い、ｻｲﾄです。\r\n二行目' };
const thanks = '私どものホームページに感想をお寄せ頂き有り難うございます。<br>今後の参考にさせて頂きます。';

await check('kansou stores accepted feedback in kansou.txt', ['kansou'], async () => {
  const file = scriptsFile('kansou.txt');
  const before = fs.existsSync(file) ? readBytes(file).length : 0;
  const response = await post('/scripts/kansou.exe', feedback);
  expectPage(response, 'kansou');
  expectText(response, ['<TITLE>感想有り難うございました。</TITLE>', '感想有り難うございました。<BR><HR>', thanks],
    'kansou');
  const added = fromSjis(readBytes(file).subarray(before));
  expect(/^佐藤ハナコ,hanako@example\.jp,とても良い、サイトです。\r\n二行目,\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d\r\n$/
    .test(added), `kansou record ${JSON.stringify(added)}`);
});

await check('kansou refuses incomplete feedback and stores nothing', ['kansou'], async () => {
  const file = scriptsFile('kansou.txt');
  const before = fs.existsSync(file) ? readBytes(file).length : 0;
  const blank = await post('/scripts/kansou.exe', { ...feedback, name: '   ' });
  expectPage(blank, 'kansou');
  expectText(blank, 'フィールドのいくつかの項目が入力されてません。<br>前の入力フォームに戻ってもう一度実行して下さい。',
    'kansou');
  const noAt = await post('/scripts/kansou.exe', { ...feedback, address: 'hanako.example.jp' });
  expectText(noAt, '電子メールアドレスには"@"が必要です。', 'kansou');
  expectEqual(fs.existsSync(file) ? readBytes(file).length : 0, before, 'kansou.txt size');
});

await check('opinex stores accepted feedback in kansou.mdb', ['opinex'], async () => {
  const response = await post('/scripts/opinex.exe', feedback);
  expectPage(response, 'opinex');
  expectText(response, thanks, 'opinex');
  const [last] = queryDatabase(scriptsFile('kansou.mdb'),
    'SELECT "Name", "Address", "kansou" FROM "KANSOU" ORDER BY rowid DESC LIMIT 1');
  expectEqual(JSON.stringify(last), JSON.stringify(
    { Name: '佐藤ハナコ', Address: 'hanako@example.jp', kansou: 'とても良い、サイトです。\r\n二行目' }), 'KANSOU record');
});

await check('weed searches each of its four name columns', ['weed'], async () => {
  const searches = [
    ['和名', 'メヒシバ', 'Digitaria ciliaris'],
    ['学名', '*indica', 'オヒシバ'],
    ['米名', '*crabgrass', 'メヒシバ'],
    ['BAYER', 'ECH??', 'Echinochloa crus-galli'],
  ];
  for (const [action, name, shown] of searches) {
    const response = await post('/scripts/weed.exe', { name, action, B1: '検索' });
    expectPage(response, `weed ${action}`);
    expectText(response, ['<TITLE>検索結果です</TITLE>', '<TABLE><TR><TH>学名<TH>和名<TH>米名<TH>BAYER<TH>URL',
      `<TH>${shown}\r\n`], `weed ${action} ${name}`);
  }
  const row = await post('/scripts/weed.exe', { name: 'メヒシバ', action: '和名' });
  expectText(row, '<tr>\r\n<TH>Digitaria ciliaris\r\n<TH>メヒシバ\r\n<TH>southern crabgrass\r\n<TH>DIGSP\r\n' +
    '<TH><a href=https://gd.eppo.int/taxon/DIGSP>https://gd.eppo.int/taxon/DIGSP</a>\r\n</TABLE>', 'weed row');
  const empty = await post('/scripts/weed.exe', { name: '  ', action: '和名' });
  expectText(empty, '雑草名が入力されてません。<br>', 'weed');
  const quote = await post('/scripts/weed.exe', { name: "x' OR 'a'='a", action: '学名' });
  expectText(quote, ['/scripts/weed.exe', '内部エラー'], 'weed with an apostrophe');
  expectNoText(quote, 'Digitaria', 'weed with an apostrophe');
});

if (args['program-user']) {
  await check(`the programs run as ${args['program-user']}`, ['numbrel'], async () => {
    const uid = programUid(args);
    expectEqual(fs.statSync(scriptsFile('e2e.txt')).uid, uid, 'owner of the count file the program made');
  });

  await check(`${args['program-user']} may write the data only`, ['sprokel'], async () => {
    const uid = programUid(args);
    const writableByUser = (stat) => stat.uid === uid || (stat.mode & 0o022) !== 0;
    for (const dir of [args.htdocs, args.scripts]) {
      const stat = fs.statSync(dir);
      expect(stat.uid !== uid && (stat.mode & 0o1000) !== 0, `${dir} is not root's and sticky`);
    }
    const fixed = [...fs.readdirSync(args.htdocs).filter((name) => name.endsWith('.html')).map((name) =>
      path.join(args.htdocs, name)), ...sitePrograms.map(scriptsFile),
    path.join(args.site, 'conf'), scriptsFile('digit'), scriptsFile('digit/0.gif')];
    const writable = fixed.filter((file) => writableByUser(fs.statSync(file)));
    expect(writable.length === 0, `writable by ${args['program-user']}: ${writable.join(', ')}`);
    expectEqual(fs.statSync(path.join(args.htdocs, 'chat.htm')).uid, uid, 'owner of chat.htm');
    expectEqual(fs.statSync(scriptsFile('chatdata/chat.dat')).uid, uid, 'owner of chatdata/chat.dat');
  });
}

// ---- Nothing but the programs under /scripts/ (last, so the data the checks made is there to try).

// Files that the programs make now and then, and a WAL beside a database of none: made here when missing.
const decoys = [
  'htdocs/.chat.htm.tmp', 'htdocs/.parlen.htm.tmp', 'htdocs/page.tmp', 'htdocs/.install.e2e',
  'htdocs/scripts/.e2e.txt.tmp', 'htdocs/scripts/e2e.lock', 'htdocs/scripts/decoy.mdb-wal', 'htdocs/scripts/decoy.mdb-shm',
  'htdocs/scripts/caldata/.note.tmp', 'htdocs/scripts/caldata/notes.lock', 'htdocs/scripts/chatdata/.chat.dat.tmp',
  'htdocs/scripts/chatdata/chat.lock',
].map((relative) => path.join(args.site, relative));

await check('no data, lock, WAL, temporary file or binary is served, whatever the path', [], async () => {
  const made = decoys.filter((file) => !fs.existsSync(file));
  for (const file of made) fs.writeFileSync(file, 'private\n', { mode: 0o644 });
  try {
    const targets = new Set(['/scripts/', '/scripts/kansou.txt', '/scripts/chat.mdb', '/scripts/chatdata/chat.dat',
      '/scripts/chatdata/00000001.dat', '/scripts/caldata/', '/scripts/counter.txt', '/scripts/log.txt',
      '/scripts/weed.mdb', '/scripts/digit/0.gif', '/scripts/recordstore', '/scripts/sample', '//scripts/chat.mdb',
      '/scripts/./chatdata/chat.dat', '/x/../scripts/chatdata/chat.dat', '/scripts/%63hatdata/chat.dat',
      '/scripts/sample.exe/../chatdata/chat.dat', '/scripts/chatdata%2fchat.dat', '/scripts/calendar.exe/../chat.mdb',
      '/scripts/calendar.exe/%2e%2e/chat.mdb', '/scripts/%2e%2e/scripts/chat.mdb', '/scripts/x/%2e%2e/chat.mdb',
      '/scripts/x/../chat.mdb', '/scripts/..%2fscripts/chat.mdb', '/scripts/chat%2emdb', '/scripts/CHAT.MDB',
      '/scripts/chat.mdb%00', '/scripts/chat.mdb?x=1', '/%2echat.htm.tmp', '/./.chat.htm.tmp', '/%2e%2e/conf/editors.htpasswd',
      '/../conf/editors.htpasswd', '/scripts/../../conf/editors.htpasswd', '/scripts/caldata/%2enote.tmp']);
    const walk = (dir, prefix, onlyHidden) => {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        if (entry.name.endsWith('.exe')) continue;
        const hidden = entry.name.startsWith('.') || entry.name.endsWith('.tmp');
        if (entry.isDirectory()) {
          if (!onlyHidden || hidden) targets.add(`${prefix}${entry.name}/`);
          if (!(onlyHidden && entry.name === 'scripts')) walk(path.join(dir, entry.name), `${prefix}${entry.name}/`, onlyHidden);
        } else if (!onlyHidden || hidden) {
          targets.add(`${prefix}${entry.name}`);
        }
      }
    };
    walk(args.scripts, '/scripts/', false);
    walk(args.htdocs, '/', true);  // the document root's own pages are public, its dot and temporary files not
    expect([...targets].some((target) => target.endsWith('-wal')), 'no WAL file to try');
    const served = [];
    for (const target of targets) {
      // fetch() would tidy the dot segments away; the raw path goes out as written.
      const response = await rawExchange(`GET ${target} HTTP/1.0\r\n`);
      if (![400, 403, 404].includes(response.status) || response.text.includes('private\n')) {
        served.push(`${target} (${response.status})`);
      }
    }
    expect(served.length === 0, `served: ${served.join(', ')}`);
  } finally {
    for (const file of made) fs.rmSync(file, { force: true });
  }
});

await check('only the site\'s programs run: a NAME.exe someone added, a temporary file with a path after it, 403', [],
  async () => {
    const planted = path.join(args.scripts, 'x.exe');
    const page = path.join(args.htdocs, 'page.tmp');
    const made = [];
    if (!fs.existsSync(planted)) { fs.symlinkSync('sample', planted); made.push(planted); }
    if (!fs.existsSync(page)) { fs.writeFileSync(page, 'private\n'); made.push(page); }
    try {
      for (const target of ['/scripts/x.exe', '/scripts/x.exe/y', '/page.tmp', '/page.tmp/', '/page.tmp/x', '/page.tmp%2f',
        '/page.tmp%2fx', '/.chat.htm.tmp/x']) {
        const response = await rawExchange(`GET ${target} HTTP/1.0\r\n`);
        expectEqual(response.status, 403, target);
      }
      expectEqual((await rawExchange('TRACE / HTTP/1.0\r\n')).status >= 400, true, 'TRACE refused');
    } finally {
      for (const file of made) fs.rmSync(file, { force: true });
    }
  });

await check('a chunked body gets the program\'s error page or 411, never an empty reply', ['sample'], async () => {
  const body = 'field1=' + 'a'.repeat(70000);
  const chunked = `${body.length.toString(16)}\r\n${body}\r\n0\r\n\r\n`;
  const response = await rawExchange('POST /scripts/sample.exe HTTP/1.1\r\nConnection: close\r\n' +
    'Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n', chunked);
  expect(response.status === 411 || (response.status > 0 && response.text.includes('<HTML>')),
    `answer ${response.status}: ${response.text.slice(0, 120)}`);
});

finish();

// A request whose head (the request line and any header lines) goes out exactly as given, with no
// normalisation by the client and no body: the status and the whole answer as text.
async function rawExchange(head, body = '') {
  const net = await import('node:net');
  const { hostname, port } = new URL(args.base);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), hostname, () => {
      socket.write(`${head}Host: ${hostname}:${port}\r\nUser-Agent: ${userAgent}\r\n\r\n${body}`);
    });
    const chunks = [];
    socket.setTimeout(10000, () => socket.destroy(new Error(`no answer to ${head.split('\r')[0]}`)));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', reject);
    socket.on('end', () => {
      const text = Buffer.concat(chunks).toString('latin1');
      resolve({ status: Number(/^HTTP\/1\.\d (\d{3})/.exec(text)?.[1] ?? 0), text });
    });
  });
}
