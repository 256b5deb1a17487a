// The real Vodaz+ behind vodaz-mcp, driven by the official MCP client, with the bridge's
// round trip to the fake application as the yardstick in the same run:
//   get_recipe: 500 round trips after 50 to warm up, Vodaz+ and the fake application in turn;
//   render_preview of a 24 MP DNG at 1024 px: the first call (load and decode) and 50 repeats,
//     beside `dcraw_emu -h` of the same file;
//   list_photos of a folder of 500 JPEGs that the library does not show: first call and 50 repeats.
//   node app-bench.mjs <Vodaz+> <vodaz-mcp> <fake application> <agent_bridge_photos>

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [application, bridge, fakeApplication, makePhotos] = process.argv.slice(2);

function percentile(sorted, fraction) {
  return sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

function report(label, times) {
  const sorted = [...times].sort((a, b) => a - b);
  const format = (value) => value.toFixed(2).padStart(9);
  console.log(`${label.padEnd(50)} p50 ${format(percentile(sorted, 0.5))} ms  p95 ${format(percentile(sorted, 0.95))} ms  ` +
              `max ${format(sorted[sorted.length - 1])} ms  (${sorted.length} runs)`);
}

async function timed(operation) {
  const start = performance.now();
  await operation();
  return performance.now() - start;
}

async function repeat(count, operation) {
  const times = [];
  for (let index = 0; index < count; ++index) times.push(await timed(operation));
  return times;
}

function checked(result) {
  if (result.isError) throw new Error(result.content.map((item) => item.text).join('\n'));
  return result;
}

async function connect(env) {
  const client = new Client({ name: 'benchmark', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: bridge, args: [], env, stderr: 'inherit' }));
  return client;
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vapp-bench-'));
const children = [];
try {
  const photos = path.join(root, 'generated');
  const made = spawnSync(makePhotos, [photos], { stdio: 'inherit' });
  if (made.status !== 0) throw new Error('the photos were not made');
  const dng = path.join(photos, 'large.dng');
  const jpegs = path.join(photos, 'jpegs');

  // Vodaz+ offscreen in a private home, showing a library folder of one small photo.
  const home = path.join(root, 'home');
  const library = path.join(root, 'library');
  for (const folder of [home, library, path.join(root, 'config', 'vediv'), path.join(root, 'data')])
    fs.mkdirSync(folder, { recursive: true });
  fs.mkdirSync(path.join(root, 'run'), { mode: 0o700 });
  fs.writeFileSync(path.join(root, 'config', 'vediv', 'Vodaz.conf'), '[General]\nAgentAccessEnabled=true\n');
  fs.copyFileSync(path.join(jpegs, 'photo-000.jpg'), path.join(library, 'small.jpg'));
  const env = {
    PATH: '/usr/bin:/bin', HOME: home, XDG_RUNTIME_DIR: path.join(root, 'run'),
    XDG_CONFIG_HOME: path.join(root, 'config'), XDG_DATA_HOME: path.join(root, 'data'),
  };
  const socket = path.join(root, 'run', 'Revoz Ovu', 'agent.sock');
  const app = spawn(application, ['--open-folder', library], {
    env: { ...env, QT_QPA_PLATFORM: 'offscreen' }, stdio: ['ignore', 'ignore', 'inherit'],
  });
  children.push(app);
  while (!fs.existsSync(socket)) {
    if (app.exitCode !== null) throw new Error('Vodaz+ did not start');
    await sleep(50);
  }

  // The fake application in a runtime folder of its own.
  const fakeRuntime = path.join(root, 'fake-run');
  fs.mkdirSync(fakeRuntime, { mode: 0o700 });
  const fakeEnv = { PATH: '/usr/bin:/bin', HOME: root, XDG_RUNTIME_DIR: fakeRuntime, FAKE_APP_STARTS: path.join(root, 'fake-starts') };
  children.push(spawn(fakeApplication, [], { env: fakeEnv, stdio: 'ignore' }));
  while (!fs.existsSync(fakeEnv.FAKE_APP_STARTS)) await sleep(20);

  const client = await connect(env);
  const fakeClient = await connect(fakeEnv);
  const recipe = { name: 'get_recipe', arguments: { path: path.join(library, 'small.jpg') } };
  const warmUp = 50;
  const rounds = 500;
  console.log(`get_recipe: ${rounds} round trips after ${warmUp} to warm up, each side twice in turn`);
  for (const [label, target, check] of [['Vodaz+', client, true], ['fake application (yardstick)', fakeClient, false],
    ['Vodaz+', client, true], ['fake application (yardstick)', fakeClient, false]]) {
    const call = async () => { const result = await target.callTool(recipe); if (check) checked(result); };
    await repeat(warmUp, call);
    report(`vodaz-mcp -> ${label} get_recipe`, await repeat(rounds, call));
  }
  await fakeClient.close();

  console.log('\nrender_preview of a 24 MP DNG at 1024 px');
  const preview = { name: 'render_preview', arguments: { path: dng, max_size: 1024 } };
  report('render_preview first call (load and decode)', [await timed(async () => checked(await client.callTool(preview)))]);
  report('render_preview repeats', await repeat(50, async () => checked(await client.callTool(preview))));
  const decodeTimes = [];
  for (let index = 0; index < 5; ++index) {
    const start = performance.now();
    const result = spawnSync('dcraw_emu', ['-h', dng], { stdio: 'ignore' });
    if (result.status !== 0) throw new Error('dcraw_emu failed');
    decodeTimes.push(performance.now() - start);
  }
  report('dcraw_emu -h of the same file (yardstick)', decodeTimes);

  console.log('\nlist_photos of 500 JPEGs outside the library');
  const listing = { name: 'list_photos', arguments: { folder: jpegs } };
  report('list_photos first call', [await timed(async () => checked(await client.callTool(listing)))]);
  report('list_photos repeats', await repeat(50, async () => checked(await client.callTool(listing))));
  await client.close();
} finally {
  for (const child of children) child.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
}
