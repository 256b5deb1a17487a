// The real Vodaz+ behind the real bridge, driven by the official MCP client: Vodaz+ runs
// offscreen in a private home with agent access on, and the client reaches it through vodaz-mcp.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const application = process.env.VODAZ_APP;
const bridge = process.env.VODAZ_MCP;
const photograph = process.env.SAMPLE_PHOTOGRAPH;
assert.ok(application && bridge && photograph, 'VODAZ_APP, VODAZ_MCP and SAMPLE_PHOTOGRAPH must be set');

function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vapp-'));
  for (const folder of ['home', 'config/vediv', 'data', 'photos']) fs.mkdirSync(path.join(root, folder), { recursive: true });
  fs.mkdirSync(path.join(root, 'run'), { mode: 0o700 });
  fs.writeFileSync(path.join(root, 'config', 'vediv', 'Vodaz.conf'), '[General]\nAgentAccessEnabled=true\n');
  fs.copyFileSync(photograph, path.join(root, 'photos', 'fish.jpg'));
  const env = {
    PATH: '/usr/bin:/bin',
    HOME: path.join(root, 'home'),
    XDG_RUNTIME_DIR: path.join(root, 'run'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_DATA_HOME: path.join(root, 'data'),
  };
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS', 'LSAN_OPTIONS'])
    if (process.env[name]) env[name] = process.env[name];
  return { root, env, photos: path.join(root, 'photos'), socket: path.join(root, 'run', 'Revoz Ovu', 'agent.sock') };
}

async function startApplication(home) {
  const child = spawn(application, ['--open-folder', home.photos], {
    env: { ...home.env, QT_QPA_PLATFORM: 'offscreen' }, stdio: ['ignore', 'ignore', 'inherit'],
  });
  for (let waited = 0; !fs.existsSync(home.socket); waited += 50) {
    if (waited > 30000 || child.exitCode !== null) throw new Error('Vodaz+ did not start serving agents');
    await sleep(50);
  }
  return child;
}

async function stop(child) {
  if (child.exitCode !== null) return child.exitCode;
  const ended = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  child.kill('SIGTERM');
  return ended;
}

function text(result) {
  assert.equal(result.isError ?? false, false, JSON.stringify(result.content));
  return result.content.map((item) => item.text).join('\n');
}

test('the client lists 42 tools and edits a photo in the running Vodaz+', async (t) => {
  const home = makeHome();
  const app = await startApplication(home);
  const transport = new StdioClientTransport({ command: bridge, args: [], env: home.env, stderr: 'inherit' });
  const client = new Client({ name: 'application-test', version: '1.0.0' });
  t.after(async () => {
    await transport.close();
    await stop(app);
    fs.rmSync(home.root, { recursive: true, force: true });
  });
  await client.connect(transport);

  const { tools } = await client.listTools();
  assert.equal(tools.length, 42);

  const state = JSON.parse(text(await client.callTool({ name: 'get_state', arguments: {} })));
  assert.equal(state.mode, 'library');
  assert.equal(state.library.folder, home.photos);

  const photo = path.join(home.photos, 'fish.jpg');
  const reply = text(await client.callTool({
    name: 'update_recipe', arguments: { path: photo, changes: { light: { exposure: 0.3 } } },
  }));
  assert.ok(reply.startsWith(`${photo}: Applied`), reply);
  const recipe = JSON.parse(text(await client.callTool({ name: 'get_recipe', arguments: { path: photo } })));
  assert.equal(recipe.light.exposure, 0.3);
  // The edit is kept beside the original, which stays as it was.
  assert.ok(fs.existsSync(`${photo}.vodaz.json`) || fs.readdirSync(home.photos).some((name) => name.endsWith('.json')));
  assert.deepEqual(fs.readFileSync(photo), fs.readFileSync(photograph));

  const refused = await client.callTool({ name: 'get_recipe', arguments: { path: path.join(home.photos, 'none.jpg') } });
  assert.equal(refused.isError, true);

  assert.equal(await stop(app), 0);
});

test('a client started with its default environment still reaches this Vodaz+', async (t) => {
  const home = makeHome();
  // As a desktop client starts the bridge: no XDG variables, only the user's own HOME. Both
  // programs then meet in the same folder.
  const env = { PATH: home.env.PATH, HOME: home.env.HOME };
  const serving = path.join(home.env.HOME, '.local', 'share', 'Revoz Ovu', 'agent.sock');
  const runUser = `/run/user/${process.getuid()}`;
  if (fs.existsSync(runUser)) {
    t.skip(`${runUser} exists here, so both programs would meet there instead`);
    fs.rmSync(home.root, { recursive: true, force: true });
    return;
  }
  const app = spawn(application, ['--open-folder', home.photos], {
    env: { ...env, XDG_CONFIG_HOME: home.env.XDG_CONFIG_HOME, QT_QPA_PLATFORM: 'offscreen' },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const transport = new StdioClientTransport({ command: bridge, args: [], stderr: 'inherit' });
  const client = new Client({ name: 'default-environment', version: '1.0.0' });
  t.after(async () => {
    await transport.close();
    await stop(app);
    fs.rmSync(home.root, { recursive: true, force: true });
  });
  for (let waited = 0; !fs.existsSync(serving); waited += 50) {
    if (waited > 30000 || app.exitCode !== null) throw new Error('Vodaz+ did not start serving agents');
    await sleep(50);
  }
  // The client passes on only its default variables, read from this process when it starts
  // the bridge.
  const savedHome = process.env.HOME;
  const savedRuntime = process.env.XDG_RUNTIME_DIR;
  process.env.HOME = home.env.HOME;
  delete process.env.XDG_RUNTIME_DIR;
  try {
    await client.connect(transport);
  } finally {
    process.env.HOME = savedHome;
    if (savedRuntime !== undefined) process.env.XDG_RUNTIME_DIR = savedRuntime;
  }
  const state = JSON.parse(text(await client.callTool({ name: 'get_state', arguments: {} })));
  assert.equal(state.library.folder, home.photos);
});

test('an export through the bridge writes the file, tagged as written by Vodaz', async (t) => {
  const home = makeHome();
  const app = await startApplication(home);
  const transport = new StdioClientTransport({ command: bridge, args: [], env: home.env, stderr: 'inherit' });
  const client = new Client({ name: 'export-test', version: '1.0.0' });
  t.after(async () => {
    await transport.close();
    await stop(app);
    fs.rmSync(home.root, { recursive: true, force: true });
  });
  await client.connect(transport);

  const photo = path.join(home.photos, 'fish.jpg');
  const summary = JSON.parse(text(await client.callTool({
    name: 'export', arguments: { paths: [photo], file_name: '{name}-agent', long_edge: 640 },
  })));
  const output = path.join(home.photos, 'fish-agent.jpg');
  assert.deepEqual(summary.outputs, [output]);
  assert.deepEqual(summary.sources, [photo]);
  assert.equal(summary.cancelled, false);
  assert.ok(fs.statSync(output).size > 0);
  const { execFileSync } = await import('node:child_process');
  assert.equal(execFileSync('exiftool', ['-s3', '-Software', output], { encoding: 'utf8' }).trim(), 'Vodaz');
  assert.deepEqual(fs.readFileSync(photo), fs.readFileSync(photograph));
});
