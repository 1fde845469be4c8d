// Checks of a site served in FastCGI mode: every program answers from responders that stay up, hold none of the server's environment, and are replaced when they end.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  readArguments, makeSuite, expect, expectEqual, request, expectPage, expectText, sitePrograms, programUid,
} from './lib.mjs';

// --max-requests N: the QUOREL_FASTCGI_MAX_REQUESTS the site was served with; --responders N: how
// many responders each program has; --program-user NAME: the user they run as (when started as root).
const args = readArguments(process.argv.slice(2));
const { check, finish } = makeSuite(args, 'responders');
const maxRequests = Number(args['max-requests']);
const respondersPerProgram = Number(args.responders);
if (!(maxRequests > 0) || !(respondersPerProgram > 0)) throw new Error('--max-requests N and --responders N are required');
const url = (relative) => args.base + relative;
const scripts = fs.realpathSync(args.scripts);

// The processes running the program's binary of this site, with their standard input and owner.
function responders(program) {
  const binary = path.join(scripts, program);
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      found.push({
        pid: Number(entry),
        input: fs.readlinkSync(`/proc/${entry}/fd/0`),
        uid: fs.statSync(`/proc/${entry}`).uid,
        environment: fs.readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').filter(Boolean),
      });
    } catch {
      // The process ended while it was looked at.
    }
  }
  return found;
}

const pids = (program) => responders(program).map((responder) => responder.pid).sort((a, b) => a - b);

// Until the program has its full number of responders again (they are replaced at once, or after a
// second when one ended within a second of its start).
async function waitForResponders(program) {
  for (let attempt = 0; attempt < 50; attempt += 1) {
    if (pids(program).length === respondersPerProgram) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${program} has ${pids(program).length} responders, not ${respondersPerProgram}`);
}

async function expectSamplePages(count, what) {
  for (let i = 0; i < count; i += 1) {
    const response = await request(url(`/scripts/sample.exe?field1=n${i}`));
    expectPage(response, `${what}, request ${i + 1} of ${count}`);
    expectText(response, `<b>Query String:</b> field1=n${i}<br>`, `${what}, request ${i + 1}`);
  }
}

await check('every program answers from responders on a socket that stay up between requests', [], async () => {
  const uid = programUid(args);
  for (const program of sitePrograms) {
    await waitForResponders(program);
    const before = responders(program);
    for (const responder of before) {
      expect(responder.input.startsWith('socket:'), `${program} responder ${responder.pid} reads ${responder.input}, not a socket`);
      if (uid !== null) expectEqual(responder.uid, uid, `owner of ${program} responder ${responder.pid}`);
    }
    const response = await request(url(`/scripts/${program}.exe`));
    expect(response.status < 500, `${program} answered ${response.status}`);
    // One request ends at most one responder (at its request bound), and starts none of its own.
    const after = pids(program);
    const kept = before.filter((responder) => after.includes(responder.pid));
    expect(kept.length >= respondersPerProgram - 1, `${program}: responders ${before.map((r) => r.pid)} before, ${after} after a request`);
  }
});

await check('only the server\'s user may reach the responders\' sockets', [], async () => {
  const directory = path.join(args.site, 'run/fastcgi');
  const stat = fs.statSync(directory);
  const sockets = fs.readdirSync(directory).filter((name) => fs.statSync(path.join(directory, name)).isSocket());
  expect(sockets.length >= sitePrograms.length, `${sockets.length} sockets in ${directory}`);
  // lighttpd makes the sockets as the user, in its folder; spawn-fcgi makes them as root, in a folder
  // of root's that the user's group may only pass through, and hands each to the user (mode 600).
  const madeByRoot = args['program-user'] && !args.server.startsWith('lighttpd');
  expectEqual((stat.mode & 0o777).toString(8), madeByRoot ? '750' : '700', `mode of ${directory}`);
  if (args['program-user']) {
    const uid = programUid(args);
    if (madeByRoot) {
      const gid = Number(execFileSync('id', ['-g', args['program-user']]).toString().trim());
      expectEqual(`${stat.uid}:${stat.gid}`, `0:${gid}`, `owner of ${directory}`);
    } else {
      expectEqual(stat.uid, uid, `owner of ${directory}`);
    }
    for (const name of sockets) {
      const socket = fs.statSync(path.join(directory, name));
      expectEqual(socket.uid, uid, `owner of ${name}`);
      expectEqual((socket.mode & 0o077).toString(8), '0', `mode of ${name} for others`);
    }
  }
});

await check('the responders hold nothing of the server\'s environment', [], async () => {
  const allowed = new Set(['TZ', 'QUOREL_FASTCGI_MAX_REQUESTS']);
  for (const program of sitePrograms) {
    for (const responder of responders(program)) {
      const names = responder.environment.map((entry) => entry.split('=')[0]);
      const extra = names.filter((name) => !allowed.has(name));
      expect(extra.length === 0, `${program} responder ${responder.pid} holds ${extra.join(', ')}`);
    }
  }
});

await check(`a responder ends after ${maxRequests} requests and another takes its place, with no request failing`,
  ['sample'], async () => {
    await waitForResponders('sample');
    const before = pids('sample');
    // More requests than all the first responders together may answer.
    await expectSamplePages((respondersPerProgram + 1) * maxRequests, 'sample');
    await waitForResponders('sample');
    const after = pids('sample');
    expect(after.every((pid) => !before.includes(pid)), `responders ${before} before, ${after} after`);
  });

await check('eight clients at once, through the responders\' restarts: every request is answered', ['sample'], async () => {
  const clients = 8;
  const perClient = maxRequests;
  const failures = [];
  await Promise.all(Array.from({ length: clients }, async (_, client) => {
    for (let i = 0; i < perClient; i += 1) {
      const response = await request(url(`/scripts/sample.exe?client=${client}&n=${i}`));
      const expected = `<b>Query String:</b> client=${client}&amp;n=${i}<br>`;
      if (response.status !== 200 || !response.body.includes(Buffer.from(expected))) {
        failures.push(`client ${client} request ${i}: ${response.status}`);
      }
    }
  }));
  expect(failures.length === 0, `${failures.length} of ${clients * perClient} failed: ${failures.slice(0, 5).join(', ')}`);
});

await check('a responder killed with SIGKILL is replaced, and the requests after it are answered', ['sample'], async () => {
  await waitForResponders('sample');
  const [victim] = pids('sample');
  process.kill(victim, 'SIGKILL');
  await expectSamplePages(respondersPerProgram * 2, 'sample after a kill');
  await waitForResponders('sample');
  expect(!pids('sample').includes(victim), `responder ${victim} is still there`);
});

finish();
