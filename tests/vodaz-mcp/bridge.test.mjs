// The bridge driven by the official MCP client, as an AI client drives it. Each test copies
// vodaz-mcp into a fresh folder (so no real application is ever started) and points the agent
// socket into it through XDG_RUNTIME_DIR; a fake application serves that socket.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const bridge = process.env.VODAZ_MCP;
const fakeApplication = process.env.FAKE_APPLICATION;
const expectedVersion = process.env.VODAZ_VERSION;
assert.ok(bridge && fakeApplication && expectedVersion && process.env.TOOL_CATALOGUE,
          'VODAZ_MCP, FAKE_APPLICATION, VODAZ_VERSION and TOOL_CATALOGUE must be set');
const storedCatalogue = JSON.parse(fs.readFileSync(process.env.TOOL_CATALOGUE, 'utf8'));

const instructions = "Vodaz is a RAW photo editor; every menu command, toolbar button and inspector control has a tool. The tools are stateless: every photo tool names its photo explicitly (path, or paths for several photos), and its effect never depends on an earlier call or on what the app shows. Always pass path(s); there is no \"current photo\" or selection to fall back to. Find photos with list_photos {folder}; inspect one with get_photo_info, get_analysis, render_preview and get_recipe {path}; edit it with update_recipe (any slider or toggle), auto_adjust, recover_dynamic_range, auto_straighten, set_white_balance, apply_tone_curve_preset, transform (rotate, flip, crop ratio), edit_mask (gradients, brush, luminance/color range, sky, subject; mask ids are per photo), edit_point_color (change one color picked in the photo) and targeted_adjust (change the color at a point in the Color Mixer or as a point color), apply_preset, paste_settings {source, paths}, jump_to_history, reset_all_edits, undo / redo {path}. A photo doesn't have to be opened first: each edit is one step in that photo's own history, saved non-destructively next to it, and undo/redo/jump_to_history act on that photo only. Cull with assess_photos {paths} (read-only: sharpness, exposure, faces and near-duplicate groups), then rate with set_rating {paths}; output with export (File › Export…; quick_convert is its alias that starts from the sheet's last settings), save_jpeg (full-size JPEG next to each original) and merge_hdr {paths}; manage presets with manage_preset; read memory cards with list_devices, show_device and copy_from_device (cards are never written to). open_folder, open_photo, select_photos and set_view only change what the user sees; get_state reports it.";

// A build with sanitizers reports through these; the bridge's standard error reaches the log.
const sanitizerOptions = Object.fromEntries(['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS']
  .filter((name) => process.env[name]).map((name) => [name, process.env[name]]));

const turnedOff = 'Vodaz+ is running but AI agent access is turned off. Turn it on in Vodaz+ \u203a Settings \u203a AI Agents.';

// A folder with a copy of the bridge in bin/ and the runtime folder in run/.
function makeSandbox({ withFakeApplication = false } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vmcp-'));
  fs.mkdirSync(path.join(root, 'bin'));
  fs.mkdirSync(path.join(root, 'run'), { mode: 0o700 });
  const copy = path.join(root, 'bin', 'vodaz-mcp');
  fs.copyFileSync(bridge, copy);
  fs.chmodSync(copy, 0o755);
  if (withFakeApplication) {
    fs.copyFileSync(fakeApplication, path.join(root, 'bin', 'Vodaz+'));
    fs.chmodSync(path.join(root, 'bin', 'Vodaz+'), 0o755);
  }
  const sandbox = {
    root,
    bridge: copy,
    record: path.join(root, 'record.jsonl'),
    starts: path.join(root, 'starts.txt'),
    socket: path.join(root, 'run', 'Revoz Ovu', 'agent.sock'),
    tokenFile: path.join(root, 'run', 'Revoz Ovu', 'agent-token'),
    processes: [],
    transports: [],
    env(extra = {}) {
      return {
        PATH: '/usr/bin:/bin',
        HOME: root,
        XDG_RUNTIME_DIR: path.join(root, 'run'),
        FAKE_APP_RECORD: this.record,
        FAKE_APP_STARTS: this.starts,
        ...sanitizerOptions,
        ...extra,
      };
    },
    recorded() {
      if (!fs.existsSync(this.record)) return [];
      return fs.readFileSync(this.record, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    startPIDs() {
      if (!fs.existsSync(this.starts)) return [];
      return fs.readFileSync(this.starts, 'utf8').split('\n').filter(Boolean).map(Number);
    },
    async cleanUp() {
      // Also after a failed test: a bridge left running would keep the test process alive.
      for (const transport of this.transports) await transport.close();
      for (const child of this.processes) child.kill('SIGKILL');
      for (const pid of this.startPIDs()) {
        try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
  return sandbox;
}

async function startFakeApplication(sandbox, extra = {}) {
  const child = spawn(fakeApplication, [], { env: sandbox.env(extra), stdio: 'ignore' });
  sandbox.processes.push(child);
  for (let waited = 0; !sandbox.startPIDs().includes(child.pid); waited += 20) {
    if (waited > 10000) throw new Error('the fake application did not start listening');
    await sleep(20);
  }
  return child;
}

async function connect(sandbox, { name = 'test-client', title } = {}) {
  const transport = new StdioClientTransport({ command: sandbox.bridge, args: [], env: sandbox.env(), stderr: 'inherit' });
  sandbox.transports.push(transport);
  const client = new Client(title ? { name, title, version: '1.0.0' } : { name, version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

// Waits until the fake application has read `count` lines.
async function waitForLines(sandbox, count) {
  for (let waited = 0; sandbox.recorded().length < count; waited += 20) {
    if (waited > 10000) throw new Error(`expected ${count} recorded lines, have ${sandbox.recorded().length}`);
    await sleep(20);
  }
}

function texts(result) {
  return result.content.map((item) => item.text);
}

test('initialize reports the identity, the tools capability and the instructions', async (t) => {
  const sandbox = makeSandbox();
  t.after(() => sandbox.cleanUp());
  const { client } = await connect(sandbox);
  assert.deepEqual(client.getServerVersion(), { name: 'vodaz', version: expectedVersion });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.equal(client.getInstructions(), instructions);
  assert.equal(Buffer.byteLength(client.getInstructions(), 'utf8'), 1744);
  await client.close();
});

test('tools/list gives the 42 catalogue tools with their annotations', async (t) => {
  const sandbox = makeSandbox();
  t.after(() => sandbox.cleanUp());
  const { client } = await connect(sandbox);
  const { tools, nextCursor } = await client.listTools();
  assert.equal(nextCursor, undefined);
  assert.equal(tools.length, 42);
  assert.deepEqual(tools.map((tool) => tool.name), storedCatalogue.map((tool) => tool.name));
  assert.equal(tools[12].name, 'update_recipe');
  assert.equal(tools[29].name, 'export');
  tools.forEach((tool, index) => {
    const stored = storedCatalogue[index];
    assert.equal(tool.title, stored.title);
    assert.equal(tool.description, stored.description);
    assert.deepEqual(tool.inputSchema, stored.inputSchema);
    assert.equal(tool.annotations.title, stored.title);
    assert.equal(tool.annotations.readOnlyHint, !stored.mutates);
    assert.equal(tool.annotations.destructiveHint, stored.destructive);
    assert.equal(tool.annotations.idempotentHint, !stored.mutates);
    assert.equal(tool.annotations.openWorldHint, false);
  });
  const hints = (name) => {
    const { readOnlyHint, destructiveHint, idempotentHint, openWorldHint } = tools.find((tool) => tool.name === name).annotations;
    return [readOnlyHint, destructiveHint, idempotentHint, openWorldHint];
  };
  assert.deepEqual(hints('list_devices'), [true, false, true, false]);
  assert.deepEqual(hints('export'), [false, true, false, false]);
  assert.deepEqual(hints('set_rating'), [false, false, false, false]);
  await client.close();
});

test('with the socket present and no token, access is reported off and nothing is written', async (t) => {
  const sandbox = makeSandbox();
  t.after(() => sandbox.cleanUp());
  await startFakeApplication(sandbox, { FAKE_APP_MODE: 'no-token' });
  assert.equal(fs.existsSync(sandbox.tokenFile), false);
  const { client } = await connect(sandbox);
  const result = await client.callTool({ name: 'get_state', arguments: {} });
  assert.equal(result.isError, true);
  assert.deepEqual(texts(result), [turnedOff]);
  assert.deepEqual(sandbox.recorded(), []);
  await client.close();
});

test('a call writes one request line with the token and the arguments as given', async (t) => {
  const sandbox = makeSandbox();
  t.after(() => sandbox.cleanUp());
  await startFakeApplication(sandbox);
  const { client } = await connect(sandbox, { name: 'test-client', title: 'Test Client' });
  const argumentsGiven = { path: '/photos/a b/\u00e9t\u00e9.dng', changes: { light: { exposure: 0.3, highlights: -40 }, hsl: [1, 2.5] }, label: 'x/y' };
  const result = await client.callTool({ name: 'update_recipe', arguments: argumentsGiven });
  const token = fs.readFileSync(sandbox.tokenFile, 'utf8');
  const [hello] = sandbox.recorded();
  assert.deepEqual(hello, { arguments: {}, client: 'Test Client', id: 1, token, tool: 'vodaz.hello' });
  assert.equal(result.isError, false);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.deepEqual(JSON.parse(result.content[0].text.slice('ran update_recipe '.length)), argumentsGiven);
  const lines = sandbox.recorded();
  assert.equal(lines.length, 2);
  assert.deepEqual(lines[1], { arguments: argumentsGiven, client: 'Test Client', id: 2, token, tool: 'update_recipe' });

  // No arguments forward an empty object; an image reply becomes an image item.
  await client.callTool({ name: 'get_state' });
  assert.deepEqual(sandbox.recorded()[2].arguments, {});
  const preview = await client.callTool({ name: 'render_preview', arguments: { path: '/a.dng' } });
  assert.deepEqual(preview.content, [
    { type: 'image', data: '/9j/4AAQSkZJRg==', mimeType: 'image/jpeg' },
    { type: 'text', text: '1024 x 683' },
  ]);
  assert.equal(preview.isError, false);

  // An unknown tool is answered by the bridge itself.
  const unknown = await client.callTool({ name: 'Get_State', arguments: {} });
  assert.equal(unknown.isError, true);
  assert.deepEqual(texts(unknown), ['Unknown tool: Get_State']);
  assert.equal(sandbox.recorded().length, 4);
  await client.close();
});

test('a server that reads a request and closes sees it once', async (t) => {
  const sandbox = makeSandbox();
  t.after(() => sandbox.cleanUp());
  await startFakeApplication(sandbox, { FAKE_APP_MODE: 'close-after-read' });
  const { client } = await connect(sandbox);
  const result = await client.callTool({ name: 'set_rating', arguments: { paths: ['/a.dng'], rating: 5 } });
  assert.equal(result.isError, true);
  assert.deepEqual(texts(result), ['Could not reach Vodaz+: read (Vodaz+ closed the connection) failed: Connection reset by peer']);
  const requests = sandbox.recorded().filter((line) => line.tool === 'set_rating');
  assert.equal(requests.length, 1);
  assert.equal(requests[0].id, 2);
  await client.close();
});

test('the first call starts the fake Vodaz+ beside the bridge once, and succeeds', async (t) => {
  const sandbox = makeSandbox({ withFakeApplication: true });
  t.after(() => sandbox.cleanUp());
  const { client, transport } = await connect(sandbox);
  assert.equal(fs.existsSync(sandbox.socket), false);
  const first = await client.callTool({ name: 'list_presets', arguments: {} });
  assert.equal(first.isError, false);
  assert.deepEqual(texts(first), ['ran list_presets {}']);
  const second = await client.callTool({ name: 'get_state', arguments: {} });
  assert.equal(second.isError, false);
  assert.equal(sandbox.startPIDs().length, 1);
  // The first request had id 1: no greeting went out while there was no socket.
  assert.deepEqual(sandbox.recorded().map((line) => [line.id, line.tool, line.client]),
                   [[1, 'list_presets', 'test-client'], [2, 'get_state', 'test-client']]);

  // Detached: its own session, and once it ends the bridge leaves no zombie behind.
  const [applicationPID] = sandbox.startPIDs();
  const stat = fs.readFileSync(`/proc/${applicationPID}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  assert.equal(Number(fields[3]), applicationPID, 'the application leads its own session');
  process.kill(applicationPID, 'SIGKILL');
  for (let waited = 0; fs.existsSync(`/proc/${applicationPID}`); waited += 20) {
    assert.ok(waited < 10000, 'the ended application was never reaped');
    await sleep(20);
  }
  assert.ok(transport.pid > 0);

  // It quit between calls: the next call starts it again and is answered.
  const third = await client.callTool({ name: 'get_state', arguments: {} });
  assert.equal(third.isError, false);
  assert.equal(sandbox.startPIDs().length, 2);
  await client.close();
});

test('ping and tools/list are answered while a call waits on the application', async (t) => {
  const sandbox = makeSandbox();
  t.after(() => sandbox.cleanUp());
  const hold = path.join(sandbox.root, 'release');
  await startFakeApplication(sandbox, { FAKE_APP_HOLD: hold });
  const { client } = await connect(sandbox);
  let callDone = false;
  const call = client.callTool({ name: 'get_analysis', arguments: { path: '/a.dng' } }).then((result) => {
    callDone = true;
    return result;
  });
  await waitForLines(sandbox, 2);
  await client.ping();
  const { tools } = await client.listTools();
  assert.equal(tools.length, 42);
  assert.equal(callDone, false);
  fs.writeFileSync(hold, '');
  const result = await call;
  assert.deepEqual(texts(result), ['ran get_analysis {"path":"/a.dng"}']);
  await client.close();
});

test('the greeting goes out before a call made the moment the client is connected', async (t) => {
  const sandbox = makeSandbox();
  t.after(() => sandbox.cleanUp());
  await startFakeApplication(sandbox);
  // The greeting once lost the race to the first call in about one session of nine.
  const sessions = 60;
  for (let session = 0; session < sessions; session += 1) {
    const { client } = await connect(sandbox, { name: `session-${session}` });
    const result = await client.callTool({ name: 'get_state', arguments: {} });
    assert.equal(result.isError, false);
    await client.close();
  }
  const lines = sandbox.recorded();
  assert.equal(lines.length, 2 * sessions);
  for (let session = 0; session < sessions; session += 1) {
    assert.deepEqual(lines.slice(2 * session, 2 * session + 2).map((line) => [line.id, line.tool, line.client]),
                     [[1, 'vodaz.hello', `session-${session}`], [2, 'get_state', `session-${session}`]], `session ${session}`);
  }
});

test('a request longer than 16 MiB is answered with an error, and the next one is served', async (t) => {
  const sandbox = makeSandbox();
  t.after(() => sandbox.cleanUp());
  await startFakeApplication(sandbox);
  const { client, transport } = await connect(sandbox);
  const huge = 'x'.repeat(17 * 1024 * 1024);
  await assert.rejects(client.callTool({ name: 'update_recipe', arguments: { path: '/a.dng', note: huge } }),
                       (error) => error.code === -32600 && /longer than 16 MiB/.test(error.message));
  const result = await client.callTool({ name: 'get_state', arguments: {} });
  assert.deepEqual(texts(result), ['ran get_state {}']);
  assert.deepEqual(sandbox.recorded().map((line) => line.tool), ['vodaz.hello', 'get_state']);
  assert.ok(transport.pid > 0);
  await client.close();
});

// The folder the login manager keeps for this user. Made for the test (and removed after it)
// where there is none; never used while a Vodaz+ of this user keeps its socket there.
function loginRuntimeFolder(t) {
  const uid = process.getuid();
  const folder = `/run/user/${uid}`;
  let made = false;
  if (!fs.existsSync(folder)) {
    try {
      fs.mkdirSync(folder, { mode: 0o700 });
      fs.chmodSync(folder, 0o700);
      made = true;
    } catch (error) {
      t.skip(`${folder} is missing and cannot be made (${error.code})`);
      return null;
    }
  }
  const status = fs.lstatSync(folder);
  const endpoint = path.join(folder, 'Revoz Ovu');
  if (!status.isDirectory() || status.uid !== uid || (status.mode & 0o077) !== 0 || fs.existsSync(endpoint)) {
    t.skip(`${folder} is not private to this user, or a Vodaz+ of this user serves there`);
    return null;
  }
  t.after(() => {
    fs.rmSync(endpoint, { recursive: true, force: true });
    if (made) fs.rmdirSync(folder);
  });
  return { folder, socket: path.join(endpoint, 'agent.sock') };
}

test('with the client library\'s default environment the bridge reaches Vodaz+ in the user\'s runtime folder', async (t) => {
  const login = loginRuntimeFolder(t);
  if (!login) return;
  const sandbox = makeSandbox();
  t.after(() => sandbox.cleanUp());
  // Where the bridge looked elsewhere it would start whatever Vodaz+ lies beside it.
  const stubStarts = path.join(sandbox.root, 'stub-starts');
  fs.writeFileSync(path.join(sandbox.root, 'bin', 'Vodaz+'), `#!/bin/sh\necho started >> '${stubStarts}'\n`, { mode: 0o755 });
  // The library passes HOME, LOGNAME, PATH, SHELL, TERM and USER on; HOME is the sandbox here.
  const savedHome = process.env.HOME;
  process.env.HOME = sandbox.root;
  t.after(() => { process.env.HOME = savedHome; });

  // Started from the desktop with XDG_RUNTIME_DIR, or like the bridge without it.
  const applicationEnvironments = [
    { XDG_RUNTIME_DIR: login.folder },
    { XDG_RUNTIME_DIR: undefined },
  ];
  for (const [index, extra] of applicationEnvironments.entries()) {
    const application = await startFakeApplication(sandbox, extra);
    assert.ok(fs.existsSync(login.socket), `the application serves in ${login.folder}`);
    const transport = new StdioClientTransport({ command: sandbox.bridge, args: [], stderr: 'inherit' });
    sandbox.transports.push(transport);
    const client = new Client({ name: `desktop-${index}`, version: '1.0.0' });
    await client.connect(transport);
    const result = await client.callTool({ name: 'get_state', arguments: {} });
    assert.deepEqual(texts(result), ['ran get_state {}']);
    assert.equal(result.isError, false);
    await client.close();
    application.kill('SIGKILL');
    await new Promise((resolve) => (application.exitCode !== null || application.signalCode !== null ? resolve() : application.on('exit', resolve)));
  }
  assert.equal(fs.existsSync(stubStarts), false, 'the bridge started an application');
});

// The same bridge spoken to line by line, for what the client library never sends.
async function rawExchange(sandbox, lines, expectedReplies) {
  const child = spawn(sandbox.bridge, [], { env: sandbox.env(), stdio: ['pipe', 'pipe', 'inherit'] });
  sandbox.processes.push(child);
  let output = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  for (const line of lines) child.stdin.write(line + '\n');
  for (let waited = 0; output.split('\n').filter(Boolean).length < expectedReplies; waited += 20) {
    if (waited > 10000) throw new Error(`expected ${expectedReplies} replies, got: ${output}`);
    await sleep(20);
  }
  child.stdin.end();
  const status = await exited;
  return { output, status };
}

test('JSON-RPC framing, errors and ids', async (t) => {
  const sandbox = makeSandbox();
  t.after(() => sandbox.cleanUp());
  const { output, status } = await rawExchange(sandbox, [
    '{"jsonrpc":"2.0","id":12345678901234567890,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"raw"}}}',
    '{"jsonrpc":"2.0","method":"notifications/initialized"}',
    '{"jsonrpc":"2.0","method":"no/such/notification"}',
    '{"jsonrpc":"2.0","id":"a\\"b","method":"initialize","params":{"protocolVersion":"1999-01-01"}}',
    'not json',
    '[]',
    '{"jsonrpc":"1.0","id":3,"method":"ping"}',
    '{"jsonrpc":"2.0","id":4,"method":"resources/list"}',
    '{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"get_state","arguments":"x"}}',
    '{"jsonrpc":"2.0","id":6.5,"method":"ping"}',
    '{"jsonrpc":"2.0","id":7,"result":{}}',
    '[' .repeat(100000),
    '',
    '{"jsonrpc":"2.0","id":-8,"method":"tools/call","params":{"name":"nope"}}',
    '{"jsonrpc":"2.0","id":1.50E+30,"method":"ping"}',
  ], 11);
  assert.equal(status.code, 0);
  const lines = output.split('\n');
  assert.equal(lines.pop(), '', 'every message ends with a line break');
  assert.equal(lines.length, 11);
  const replies = lines.map((line) => JSON.parse(line));
  for (const reply of replies) assert.equal(reply.jsonrpc, '2.0');
  assert.ok(lines[0].includes('"id":12345678901234567890'), lines[0]);
  assert.equal(replies[0].result.protocolVersion, '2024-11-05');
  assert.equal(replies[1].id, 'a"b');
  assert.equal(replies[1].result.protocolVersion, '2025-11-25');
  assert.deepEqual(replies.slice(2).map((reply) => [reply.id, reply.error?.code ?? null]), [
    [null, -32700], [null, -32600], [3, -32600], [4, -32601], [5, -32602], [6.5, null], [null, -32700], [-8, null], [1.5e30, null],
  ]);
  assert.deepEqual(replies[7].result, {});
  assert.deepEqual(replies[9].result, { content: [{ type: 'text', text: 'Unknown tool: nope' }], isError: true });
  assert.ok(lines[10].startsWith('{"jsonrpc":"2.0","id":1.50E+30,"result":{}'), lines[10]);
});
