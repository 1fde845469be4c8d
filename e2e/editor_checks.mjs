// Checks of a site served again with an editor password: diary saves need it, reading does not, data kept.
import fs from 'node:fs';
import path from 'node:path';
import {
  readArguments, makeSuite, expect, expectEqual, fromSjis, formBody, request, expectPage, expectText,
  queryDatabase, basicAuth, readBytesIfAny,
} from './lib.mjs';

const args = readArguments(process.argv.slice(2));
const { check, finish } = makeSuite(args, 'editor');
const url = (relative) => args.base + relative;
const scriptsFile = (relative) => path.join(args.scripts, relative);
const password = process.env.E2E_EDITOR_PASSWORD;
if (!password || !args.editor) throw new Error('--editor NAME and E2E_EDITOR_PASSWORD are required');
const editor = basicAuth(args.editor, password);

// The note of a day as stored by either calendar (null when there is none).
function storedNote(program, key) {
  if (program === 'calendar') {
    const bytes = readBytesIfAny(scriptsFile(`caldata/${key}`));
    return bytes === null ? null : fromSjis(bytes);
  }
  const rows = queryDatabase(scriptsFile('calendar.mdb'), `SELECT "caldata" FROM "calendar" WHERE "Date" = '${key}'`);
  return rows.length === 0 ? null : rows[0].caldata;
}

await check('the first run\'s data is all there', ['calendar', 'chat'], async () => {
  expect(fs.existsSync(path.join(args.site, 'conf/editors.htpasswd')), 'no password file');
  const month = await request(url('/scripts/calendar.exe?month=202612'));
  expectPage(month, 'calendar month');
  expectText(month, 'クリスマス・イブ 表ソ能', 'calendar month of the first run');
  const board = await request(url('/scripts/chat.exe'));
  expectText(board, 'コンニチハ、掲示板です&lt;i&gt;', 'chat board of the first run');
});

for (const program of ['calendar', 'tovask']) {
  const script = `/scripts/${program}.exe`;

  await check(`${program}: month and editor pages need no password`, [program], async () => {
    for (const target of [script, `${script}?month=9705`, `${script}?date=20261224.dat`]) {
      expectPage(await request(url(target)), target);
    }
  });

  await check(`${program}: a save without the editor password is refused (401) and nothing is stored`, [program],
    async () => {
      const key = '20261228.dat';
      const before = storedNote(program, key);
      const body = formBody({ hidden: key, S1: '書き換え', B2: '送信' });
      const attempts = [
        ['POST', script, body, {}],
        ['POST', `${script}/x`, body, {}],
        ['POST', script, body, basicAuth(args.editor, `${password}x`)],
        ['POST', script, body, basicAuth('nobody', password)],
        ['GET', `${script}?hidden=${key}&S1=x`, undefined, {}],
        ['GET', `${script}?HIDDEN=${key}&S1=x`, undefined, {}],
        ['GET', `${script}?%68idden=${key}&S1=x`, undefined, {}],
        ['DELETE', `${script}?hidden=${key}&S1=x`, undefined, {}],
      ];
      for (const [method, target, sent, headers] of attempts) {
        const response = await request(url(target), { method, body: sent, headers });
        expectEqual(response.status, 401, `${method} ${target} ${headers.Authorization ? 'with a wrong password' : ''}`);
        expect(/basic/i.test(response.headers.get('www-authenticate') ?? ''), `${method} ${target}: no basic challenge`);
      }
      expectEqual(storedNote(program, key), before, 'stored note');
    });

  await check(`${program}: a save with the editor password is stored`, [program], async () => {
    const key = '20261229.dat';
    const saved = await request(url(script), {
      method: 'POST', body: formBody({ hidden: key, S1: `編集者の${program}`, B2: '送信' }), headers: editor,
    });
    expectPage(saved, `${program} save`);
    expectText(saved, `編集者の${program}`, `${program} save`);
    expectEqual(storedNote(program, key), `編集者の${program}`, 'stored note');
  });
}

finish();
