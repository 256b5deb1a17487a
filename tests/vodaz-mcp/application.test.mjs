// The real Vodaz+ behind the real bridge, driven by the official MCP client: Vodaz+ runs
// offscreen in a private home with agent access on, and the client reaches it through vodaz-mcp.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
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

// A running Vodaz+ in a private home and an SDK client connected to it through the bridge;
// all of it ends with the test.
async function connectedClient(t, name) {
  const home = makeHome();
  const app = await startApplication(home);
  const transport = new StdioClientTransport({ command: bridge, args: [], env: home.env, stderr: 'inherit' });
  const client = new Client({ name, version: '1.0.0' });
  t.after(async () => {
    await transport.close();
    await stop(app);
    fs.rmSync(home.root, { recursive: true, force: true });
  });
  await client.connect(transport);
  return { home, app, client };
}

function text(result) {
  assert.equal(result.isError ?? false, false, JSON.stringify(result.content));
  return result.content.map((item) => item.text).join('\n');
}

test('the client lists 42 tools and edits a photo in the running Vodaz+', async (t) => {
  const { home, app, client } = await connectedClient(t, 'application-test');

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


// A small generated PNG: a colour ramp, written with node's zlib.
function writeRampPNG(file, width, height) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = table[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++)
      rows.set([(x * 255) / (width - 1), (y * 255) / (height - 1), 96], y * (width * 3 + 1) + 1 + x * 3);
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]));
}

test('open_photo shows a generated photo and render_preview sends it as a JPEG', async (t) => {
  const { home, app, client } = await connectedClient(t, 'read-tools');

  const elsewhere = path.join(home.root, 'elsewhere');
  fs.mkdirSync(elsewhere);
  const photo = path.join(elsewhere, 'ramp.png');
  writeRampPNG(photo, 320, 200);

  const shown = text(await client.callTool({ name: 'open_photo', arguments: { path: photo } }));
  assert.ok(shown.startsWith(`Showing ${photo} in the editor (320\u00d7200, bitmap).`), shown);
  const state = JSON.parse(text(await client.callTool({ name: 'get_state', arguments: {} })));
  assert.equal(state.mode, 'edit');
  assert.equal(state.editor.photo, photo);

  const preview = await client.callTool({ name: 'render_preview', arguments: { path: photo, max_size: 160 } });
  assert.equal(preview.isError ?? false, false, JSON.stringify(preview.content));
  assert.equal(preview.content.length, 2);
  const [image, caption] = preview.content;
  assert.equal(image.type, 'image');
  assert.equal(image.mimeType, 'image/jpeg');
  const jpeg = Buffer.from(image.data, 'base64');
  assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  assert.equal(caption.text, `${photo}: Edited preview, 160\u00d7100.`);
});

// The pid of the process serving a Unix socket, from the connection's peer credentials.
function servingPid(socket) {
  const script = 'import socket,struct,sys\n' +
    's=socket.socket(socket.AF_UNIX);s.connect(sys.argv[1])\n' +
    'print(struct.unpack("3i",s.getsockopt(socket.SOL_SOCKET,socket.SO_PEERCRED,12))[0])';
  const result = spawnSync('python3', ['-c', script, socket], { env: { PATH: '/usr/bin:/bin' }, encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  return Number(result.stdout.trim());
}

function isRunning(pid) {
  try {
    process.kill(pid, 0);
    // An ended process that nobody has reaped yet counts as ended.
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

test('the bridge starts Vodaz+ when nothing serves agents', async (t) => {
  if (spawnSync('python3', ['-c', ''], { env: { PATH: '/usr/bin:/bin' } }).status !== 0) {
    t.skip('python3 is needed to read the socket\'s peer credentials');
    return;
  }
  const home = makeHome();
  // The bridge finds Vodaz+ beside itself and starts it with its own environment.
  const transport = new StdioClientTransport({
    command: bridge, args: [], env: { ...home.env, QT_QPA_PLATFORM: 'offscreen' }, stderr: 'inherit',
  });
  const client = new Client({ name: 'bridge-starts-app', version: '1.0.0' });
  let pid = 0;
  t.after(async () => {
    await transport.close();
    if (pid && isRunning(pid)) process.kill(pid, 'SIGKILL');
    fs.rmSync(home.root, { recursive: true, force: true });
  });
  await client.connect(transport);

  const state = JSON.parse(text(await client.callTool({ name: 'get_state', arguments: {} })));
  assert.equal(state.mode, 'library');
  assert.ok(fs.existsSync(home.socket));

  pid = servingPid(home.socket);
  assert.ok(pid > 0 && pid !== process.pid);
  assert.match(fs.readlinkSync(`/proc/${pid}/exe`), /\/Vodaz\+$/);
  process.kill(pid, 'SIGTERM');
  for (let waited = 0; isRunning(pid); waited += 50) {
    if (waited > 30000) throw new Error('Vodaz+ did not end');
    await sleep(50);
  }
});

test('an agent undoes its recipe update in the running Vodaz+ and redoes it', async (t) => {
  const { home, app, client } = await connectedClient(t, 'history-test');

  const photo = path.join(home.photos, 'fish.jpg');
  const exposure = async () =>
    JSON.parse(text(await client.callTool({ name: 'get_recipe', arguments: { path: photo } }))).light.exposure;
  const before = await exposure();
  text(await client.callTool({
    name: 'update_recipe', arguments: { path: photo, label: 'Warmer', changes: { light: { exposure: before + 0.5 } } },
  }));
  assert.equal(await exposure(), before + 0.5);

  assert.equal(text(await client.callTool({ name: 'undo', arguments: { path: photo } })),
    `${photo}: Undid “Warmer”. History is now at “Open”.`);
  assert.equal(await exposure(), before);
  assert.equal(text(await client.callTool({ name: 'redo', arguments: { path: photo } })),
    `${photo}: Redid “Warmer”. History is now at “Warmer”.`);
  assert.equal(await exposure(), before + 0.5);

  const untouched = path.join(home.photos, 'copy.jpg');
  fs.copyFileSync(photograph, untouched);
  const refused = await client.callTool({ name: 'undo', arguments: { path: untouched } });
  assert.equal(refused.isError, true);
  assert.equal(refused.content[0].text, `Nothing to undo for ${untouched}: it has no edits in this app session.`);

  assert.equal(await stop(app), 0);
});

test('an export through the bridge writes the file, tagged as written by Vodaz', async (t) => {
  const { home, app, client } = await connectedClient(t, 'export-test');

  const photo = path.join(home.photos, 'fish.jpg');
  const summary = JSON.parse(text(await client.callTool({
    name: 'export', arguments: { paths: [photo], file_name: '{name}-agent', long_edge: 640 },
  })));
  const output = path.join(home.photos, 'fish-agent.jpg');
  assert.deepEqual(summary.outputs, [output]);
  assert.deepEqual(summary.sources, [photo]);
  assert.equal(summary.cancelled, false);
  assert.ok(fs.statSync(output).size > 0);
  assert.equal(execFileSync('exiftool', ['-s3', '-Software', output], { encoding: 'utf8' }).trim(), 'Vodaz');
  assert.deepEqual(fs.readFileSync(photo), fs.readFileSync(photograph));
});
