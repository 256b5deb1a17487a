// Round trips through vodaz-mcp with the official MCP client: tools/list, and a call that
// the bridge forwards to a fake application answering at once. The same two requests to a
// minimal server built with the SDK's own server class are the yardstick.
//   node bench.mjs <vodaz-mcp> <fake application>

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [bridge, fakeApplication] = process.argv.slice(2);
const warmUp = 50;
const rounds = 500;

function percentile(sorted, fraction) {
  return sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

async function measure(label, operation) {
  for (let index = 0; index < warmUp; ++index) await operation();
  const times = [];
  for (let index = 0; index < rounds; ++index) {
    const start = performance.now();
    await operation();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const format = (value) => value.toFixed(3).padStart(8);
  console.log(`${label.padEnd(44)} p50 ${format(percentile(times, 0.5))} ms  p95 ${format(percentile(times, 0.95))} ms  ` +
              `p99 ${format(percentile(times, 0.99))} ms  max ${format(times[times.length - 1])} ms`);
}

async function run(label, command, args, env) {
  const client = new Client({ name: 'benchmark', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command, args, env, stderr: 'inherit' }));
  await measure(`${label} tools/list`, () => client.listTools());
  await measure(`${label} tools/call get_state`, async () => {
    const result = await client.callTool({ name: 'get_state', arguments: {} });
    if (result.isError) throw new Error(result.content[0].text);
  });
  const { tools } = await client.listTools();
  await client.close();
  return tools;
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vmcp-bench-'));
const runtime = path.join(root, 'run');
fs.mkdirSync(runtime, { mode: 0o700 });
const env = { PATH: '/usr/bin:/bin', HOME: root, XDG_RUNTIME_DIR: runtime, FAKE_APP_STARTS: path.join(root, 'starts') };
const application = spawn(fakeApplication, [], { env, stdio: 'ignore' });
try {
  while (!fs.existsSync(env.FAKE_APP_STARTS)) await sleep(20);
  console.log(`${rounds} round trips each after ${warmUp} to warm up; each server twice, in turn, so that`);
  console.log('neither gains from a client the other has warmed up');
  const tools = await run('vodaz-mcp', bridge, [], env);
  const toolsFile = path.join(root, 'tools.json');
  fs.writeFileSync(toolsFile, JSON.stringify(tools));
  const yardstick = path.join(path.dirname(fileURLToPath(import.meta.url)), 'sdk-server.mjs');
  await run('SDK server (yardstick)', process.execPath, [yardstick, toolsFile], env);
  await run('vodaz-mcp', bridge, [], env);
  await run('SDK server (yardstick)', process.execPath, [yardstick, toolsFile], env);
} finally {
  application.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
}
