// Yardstick: a minimal MCP server made with the SDK's own server class, listing the tools
// given in a JSON file and answering every call at once with one text item.

import fs from 'node:fs';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const tools = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const server = new Server({ name: 'yardstick', version: '1.0.0' }, { capabilities: { tools: { listChanged: false } } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
server.setRequestHandler(CallToolRequestSchema, async (request) => ({
  content: [{ type: 'text', text: `ran ${request.params.name} ${JSON.stringify(request.params.arguments ?? {})}` }],
  isError: false,
}));
await server.connect(new StdioServerTransport());
