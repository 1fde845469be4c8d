// Strangers cannot slow the site: 40 clients trickling request bodies and 32 sending wrong editor passwords leave GET / quick; prints the figures.
import net from 'node:net';
import http from 'node:http';
import { readArguments, makeSuite, expect } from './lib.mjs';

const args = readArguments(process.argv.slice(2));
const { check, finish } = makeSuite(args, 'strangers');
const { hostname, port } = new URL(args.base);
const tricklers = Number(args.tricklers ?? 40);
const guessers = Number(args.guessers ?? 32);
const limitMs = Number(args['limit-ms'] ?? 100);

// The milliseconds of one GET / on a fresh connection.
function timeIndex() {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const req = http.get({ host: hostname, port, path: '/', agent: false, timeout: 30000 }, (response) => {
      response.resume();
      response.on('end', () => resolve(Number(process.hrtime.bigint() - started) / 1e6));
    });
    req.on('timeout', () => req.destroy(new Error('GET / took over 30 s')));
    req.on('error', reject);
  });
}

async function figures(count) {
  const times = [];
  for (let i = 0; i < count; i++) {
    times.push(await timeIndex());
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(count / 2)], p90: times[Math.floor(count * 0.9)], max: times[count - 1] };
}

// A body that comes a byte a second: the server must not give it a worker it needs for others.
function trickle(stop) {
  const socket = net.connect(Number(port), hostname, () => {
    socket.write(`POST /scripts/kansou.exe HTTP/1.1\r\nHost: ${hostname}\r\nContent-Type: application/x-www-form-urlencoded\r\n` +
      'Content-Length: 100000\r\n\r\nname=');
    const timer = setInterval(() => socket.write('a'), 1000);
    stop.push(() => { clearInterval(timer); socket.destroy(); });
  });
  socket.on('error', () => {});
}

// A client guessing the editor's password as fast as the site answers it.
function guess(state) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const once = () => {
    if (state.stopped) return agent.destroy();
    const body = 'hidden=20261231.dat&S1=x';
    const req = http.request({ host: hostname, port, path: '/scripts/calendar.exe', method: 'POST', agent,
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': body.length,
        Authorization: `Basic ${Buffer.from(`e2e-owner:wrong${state.guesses++}`).toString('base64')}` } }, (response) => {
      state.answers[response.statusCode] = (state.answers[response.statusCode] ?? 0) + 1;
      response.resume();
      response.on('end', once);
    });
    req.on('error', () => setTimeout(once, 10));
    req.end(body);
  };
  once();
}

await check(`GET / stays under ${limitMs} ms beside ${tricklers} trickling bodies and ${guessers} password guessers`, [], async () => {
  const idle = await figures(10);
  const stop = [];
  const state = { stopped: false, guesses: 0, answers: {} };
  for (let i = 0; i < tricklers; i++) trickle(stop);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  for (let i = 0; i < guessers; i++) guess(state);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const loaded = await figures(30);
  state.stopped = true;
  for (const end of stop) end();
  const shown = (f) => `median ${f.median.toFixed(1)} ms, p90 ${f.p90.toFixed(1)} ms, max ${f.max.toFixed(1)} ms`;
  console.log(`     ${args.server}: GET / idle ${shown(idle)}; beside the strangers ${shown(loaded)} ` +
    `(${state.guesses} guesses answered ${JSON.stringify(state.answers)})`);
  expect(loaded.p90 < limitMs, `GET / p90 ${loaded.p90.toFixed(1)} ms`);
  expect(state.guesses > guessers, 'the guessers were not answered');
});

finish();
