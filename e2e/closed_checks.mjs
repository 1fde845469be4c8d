// Checks of a site served without an editor password: every diary save and every request to the owner's page is refused with the page that says how to set one, from this host and through a proxy on it too; reading stays open.
import http from 'node:http';
import path from 'node:path';
import {
  readArguments, makeSuite, expectEqual, expect, formBody, request, requestFrom, expectPage, expectText, expectNoText,
  queryDatabase, readBytesIfAny,
} from './lib.mjs';

const args = readArguments(process.argv.slice(2));
const { check, finish } = makeSuite(args, 'closed');
const url = (relative) => args.base + relative;
const scriptsFile = (relative) => path.join(args.scripts, relative);

// A plain proxy on this host, as an HTTPS front would be: every request reaches the site from 127.0.0.1.
const target = new URL(args.base);
const proxy = http.createServer((incoming, outgoing) => {
  const forwarded = http.request({ host: target.hostname, port: target.port, path: incoming.url, method: incoming.method,
    headers: incoming.headers }, (answer) => {
    outgoing.writeHead(answer.statusCode, answer.headers);
    answer.pipe(outgoing);
  });
  forwarded.on('error', () => outgoing.destroy());
  incoming.pipe(forwarded);
});
await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
const proxied = `http://127.0.0.1:${proxy.address().port}`;

await check('without an editor password every diary save is refused with the page that says how to set one',
  ['calendar', 'tovask'], async () => {
    const key = '20261230.dat';
    const body = formBody({ hidden: key, S1: '誰でも', B2: '送信' });
    const saves = [
      ['POST', '/scripts/calendar.exe', body], ['POST', '/scripts/tovask.exe', body],
      ['GET', `/scripts/calendar.exe?hidden=${key}&S1=x`], ['GET', `/scripts/calendar.exe?HIDDEN=${key}&S1=x`],
      ['GET', `/scripts/tovask.exe?%68idden=${key}&S1=x`], ['PUT', `/scripts/calendar.exe/x?hidden=${key}&S1=x`],
    ];
    for (const [base, from] of [[args.base, '127.0.0.1'], [args.base, '127.0.0.2'], [proxied, 'the proxy']]) {
      for (const [method, targetPath, sent] of saves) {
        const response = from === '127.0.0.2'
          ? await requestFrom(from, base + targetPath, { method, body: sent })
          : await request(base + targetPath, { method, body: sent });
        expectEqual(response.status, 403, `${method} ${targetPath} from ${from}`);
        expect(response.body.toString('latin1').includes('scripts/serve --editor NAME'),
          `${method} ${targetPath} from ${from}: the page does not say how to set a password`);
      }
    }
    expectEqual(readBytesIfAny(scriptsFile(`caldata/${key}`)), null, 'note file');
    expectEqual(queryDatabase(scriptsFile('calendar.mdb'), `SELECT * FROM "calendar" WHERE "Date" = '${key}'`).length,
      0, 'calendar records');
  });

await check('without an editor password month and editor pages stay open, here and through the proxy',
  ['calendar', 'tovask'], async () => {
    for (const base of [args.base, proxied]) {
      for (const page of ['/scripts/calendar.exe?month=9705', '/scripts/tovask.exe?date=20261230.dat',
        '/scripts/calendar.exe?date=20261230.dat']) {
        expectPage(await request(base + page), `${page} via ${base}`);
      }
    }
  });

await check('without an editor password file the owner\'s page refuses every request, here and through the proxy',
  ['keeper', 'chat'], async () => {
    await request(url('/scripts/chat.exe'), { method: 'POST',
      body: formBody({ name: 'n', address: 'a@b', kakikomi: 'not for strangers', color: '1' }) });
    for (const base of [args.base, proxied]) {
      for (const [method, body] of [['GET', undefined], ['POST', 'do=remove&slot=1-0&id=1'], ['POST', 'do=rules&rules=x']]) {
        const response = await request(base + '/scripts/keeper.exe', { method, body });
        const what = `${method} keeper.exe via ${base}`;
        expectEqual(response.status, 403, `${what} status`);
        expectText(response, 'scripts/serve --editor', what);
        expectNoText(response, 'not for strangers', what);
      }
    }
  });

proxy.close();
finish();
