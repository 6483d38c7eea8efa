// Drives the protocol test server (mcp_sdk_test_server) with the SDK client.
// Usage: see harness.mjs.

import { ElicitRequestSchema, McpError } from '@modelcontextprotocol/sdk/types.js';

import {
  CLIENT_INFO,
  check,
  checkEqual,
  checkRejects,
  eventually,
  resultText,
  runDriver,
} from './harness.mjs';

const TOOL_NAMES = ['echo', 'progress', 'wait_for_cancel', 'cancellations', 'confirm', 'ask_later', 'fail'];

function checkMcpError(error, code, message, what) {
  check(error instanceof McpError, `${what}: expected an MCP error, got ${error}`);
  checkEqual(error.code, code, `${what}: error code`);
  checkEqual(error.message, `MCP error ${code}: ${message}`, `${what}: error message`);
}

// Connects a client that answers form elicitation with `answer(params)` and
// records the requests it was asked.
async function connectAnswering(target, answer) {
  const asked = [];
  const client = target.client({ elicitation: { form: {} } });
  client.setRequestHandler(ElicitRequestSchema, async (request) => {
    asked.push(request.params);
    return answer(request.params);
  });
  await target.attach(client, target.transport());
  return { client, asked };
}

async function checkElicitationAsked(asked) {
  checkEqual(asked.length, 1, 'elicitation requests the client received');
  checkEqual(asked[0].message, 'Execute on web1?', 'elicitation message');
  checkEqual(asked[0].requestedSchema.required, ['execute'], 'elicitation schema required fields');
  checkEqual(asked[0].requestedSchema.properties.execute.type, 'boolean', 'elicitation schema field type');
}

const scenarios = {
  // The initialize exchange and what the server learns of the client.
  async initialize(target) {
    const { client, transport } = await target.connect({ elicitation: {} });
    checkEqual(client.getServerVersion(), { name: 'sdk-test-server', version: '0.1.0' }, 'server info');
    checkEqual(client.getServerCapabilities(), { tools: { listChanged: true } }, 'server capabilities');
    checkEqual(client.getInstructions(), 'Tools for exercising the protocol.', 'instructions');
    const seen = await client.callTool({ name: 'echo', arguments: {} });
    checkEqual(
      seen.structuredContent,
      {
        arguments: {},
        protocolVersion: '2025-11-25',
        formElicitation: true,
        clientLabel: `${CLIENT_INFO.name} ${CLIENT_INFO.version}`,
        progressToken: null,
      },
      'what the server learned of the request',
    );
    await client.ping();
    if (target.http) {
      check(typeof transport.sessionId === 'string' && transport.sessionId.length > 0, 'a session id after initialize');
      checkEqual(transport.protocolVersion, '2025-11-25', 'negotiated protocol version');
      // Ending the session (DELETE) leaves the old id unknown to the server.
      const sessionId = transport.sessionId;
      await transport.terminateSession();
      checkEqual(transport.sessionId, undefined, 'the session id after ending the session');
      const stale = await fetch(target.endpoint, {
        method: 'POST',
        headers: {
          Authorization: `Bearer ${target.token}`,
          'Content-Type': 'application/json',
          Accept: 'application/json, text/event-stream',
          'Mcp-Session-Id': sessionId,
          'MCP-Protocol-Version': '2025-11-25',
        },
        body: JSON.stringify({ jsonrpc: '2.0', id: 9, method: 'ping' }),
      });
      checkEqual([stale.status, await stale.text()], [404, 'Not Found: Session not found'], 'a request on the ended session');
    }
  },

  async tools(target) {
    const { client } = await target.connect();
    const listed = await client.listTools();
    checkEqual(listed.tools.map((tool) => tool.name), TOOL_NAMES, 'tool names in order');
    checkEqual(listed.nextCursor, undefined, 'next cursor');
    for (const tool of listed.tools) {
      checkEqual(tool.inputSchema.type, 'object', `input schema type of ${tool.name}`);
    }
  },

  async call(target) {
    const { client } = await target.connect();
    const result = await client.callTool({ name: 'echo', arguments: { text: 'héllo "world"\n' } });
    checkEqual(result.isError, false, 'error flag');
    checkEqual(result.structuredContent.arguments, { text: 'héllo "world"\n' }, 'arguments as the server saw them');
    checkEqual(JSON.parse(resultText(result)), result.structuredContent, 'text item carries the same object');
    // A call without arguments reaches the tool with an empty object.
    const bare = await client.callTool({ name: 'echo' });
    checkEqual(bare.structuredContent.arguments, {}, 'arguments of a call without them');
    // A message of a third of a megabyte crosses many reads and writes whole.
    const big = 'ä0123456789'.repeat(30000);
    const large = await client.callTool({ name: 'echo', arguments: { text: big } });
    check(large.structuredContent.arguments.text === big, 'a large argument comes back unchanged');
  },

  // Calls in flight at once on one connection each get their own answer;
  // cancelling one of them leaves the others alone.
  async concurrent(target) {
    const { client } = await target.connect();
    const abort = new AbortController();
    const waiting = client.callTool({ name: 'wait_for_cancel', arguments: {} }, undefined, { signal: abort.signal });
    const calls = Array.from({ length: 24 }, (_, i) => client.callTool({ name: 'echo', arguments: { text: `call ${i}` } }));
    const notes = [];
    const progress = client.callTool({ name: 'progress', arguments: { steps: 2, pauseMs: 100 } }, undefined, {
      onprogress: (note) => notes.push(note.progress),
    });
    abort.abort('only this one');
    await checkRejects(waiting, 'the cancelled call');
    const results = await Promise.all(calls);
    checkEqual(results.map((result) => result.structuredContent.arguments.text),
      Array.from({ length: 24 }, (_, i) => `call ${i}`), 'each call answered with its own arguments');
    checkEqual(resultText(await progress), 'done after 2 steps', 'the progress call beside them');
    checkEqual(notes, [1, 2], 'its progress');
    await eventually(
      async () => (await client.callTool({ name: 'cancellations', arguments: {} })).structuredContent.count === 1,
      5000,
      'the server recording the one cancellation',
    );
  },

  // Protocol-level failures reach the client as MCP errors; the session
  // goes on serving afterwards.
  async errors(target) {
    const { client } = await target.connect();
    const cases = [
      ['no_such_tool', -32602, 'tool not found'],
      ['ECHO', -32602, 'tool not found'],
      ['fail', -32603, 'the tool broke'],
      ['ask_later', -32600, 'InputRequiredResult requires negotiated protocol version 2026-07-28 or newer'],
    ];
    for (const [name, code, message] of cases) {
      const error = await checkRejects(client.callTool({ name, arguments: {} }), `tools/call ${name}`);
      checkMcpError(error, code, message, `tools/call ${name}`);
    }
    const unknownMethod = await checkRejects(client.setLoggingLevel('info'), 'logging/setLevel');
    checkMcpError(unknownMethod, -32601, 'logging/setLevel', 'logging/setLevel');
    const after = await client.callTool({ name: 'echo', arguments: { still: 'here' } });
    checkEqual(after.structuredContent.arguments, { still: 'here' }, 'a call after the failures');
  },

  async progress(target) {
    const { client } = await target.connect();
    const notes = [];
    // The client hands notifications to its callbacks asynchronously but
    // drops a request's progress callback as soon as the answer is read, so
    // reports that share one read with the answer never reach the callback:
    // the tool pauses after each report, as real work does.
    const result = await client.callTool({ name: 'progress', arguments: { steps: 3, pauseMs: 100 } }, undefined, {
      onprogress: (note) => notes.push(note),
    });
    checkEqual(resultText(result), 'done after 3 steps', 'result');
    checkEqual(
      notes,
      [1, 2, 3].map((step) => ({ progress: step, total: 3, message: `step ${step}` })),
      'progress notifications, in order and before the result',
    );
    // Without a progress callback the client sends no token and the tool
    // reports nothing.
    const quiet = await client.callTool({ name: 'progress', arguments: { steps: 2 } });
    checkEqual(resultText(quiet), 'no progress token', 'a call without a progress token');
  },

  async cancel(target) {
    const { client } = await target.connect();
    const abort = new AbortController();
    const started = Date.now();
    const call = client.callTool({ name: 'wait_for_cancel', arguments: {} }, undefined, { signal: abort.signal });
    setTimeout(() => abort.abort('the user stopped it'), 300);
    await checkRejects(call, 'a cancelled call');
    check(Date.now() - started < 10000, 'the cancelled call ended promptly');
    // The server saw notifications/cancelled: the tool's wait was cancelled.
    await eventually(
      async () => (await client.callTool({ name: 'cancellations', arguments: {} })).structuredContent.count === 1,
      5000,
      'the server recording the cancellation',
    );
  },

  async elicit_accept(target) {
    const { client, asked } = await connectAnswering(target, () => ({ action: 'accept', content: { execute: true } }));
    const result = await client.callTool({ name: 'confirm', arguments: { message: 'Execute on web1?' } });
    await checkElicitationAsked(asked);
    checkEqual(resultText(result), 'accept {"execute":true}', 'what the tool learned of the answer');
  },

  async elicit_decline(target) {
    const { client, asked } = await connectAnswering(target, () => ({ action: 'decline' }));
    const result = await client.callTool({ name: 'confirm', arguments: { message: 'Execute on web1?' } });
    await checkElicitationAsked(asked);
    checkEqual(resultText(result), 'decline', 'what the tool learned of the answer');
  },

  // The endpoint admits only the bearer token it was started with.
  async bearer(target) {
    check(target.http, 'the bearer scenario needs an HTTP target');
    for (const [what, token] of [
      ['no Authorization header', null],
      ['a wrong token', `${target.token}x`],
      ['the token with a lower-case scheme', undefined],
    ]) {
      const client = target.client();
      let transport;
      if (token === undefined) {
        const { StreamableHTTPClientTransport } = await import('@modelcontextprotocol/sdk/client/streamableHttp.js');
        transport = new StreamableHTTPClientTransport(target.endpoint, {
          requestInit: { headers: { Authorization: `bearer ${target.token}` } },
        });
      } else {
        transport = target.transport(token);
      }
      const error = await checkRejects(client.connect(transport), `initialize with ${what}`);
      checkEqual([error.code, error.message], [401, 'Streamable HTTP error: Error POSTing to endpoint: missing or invalid bearer token'],
        `initialize with ${what}`);
      await client.close().catch(() => {});
    }
    const { client } = await target.connect();
    checkEqual(client.getServerVersion().name, 'sdk-test-server', 'initialize with the right token');
  },
};

await runDriver(scenarios);
