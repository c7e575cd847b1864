// A TCP proxy on 127.0.0.1 that stands for a slow link: every piece of data waits `delayMs` in
// each direction, and a new connection first pays one round trip (the SYN and SYN-ACK of a real
// link) before its first data can leave. Order within a direction is kept.
import net from 'node:net';
import { performance } from 'node:perf_hooks';

function delayedPipe(from, to, delayMs, readyAt) {
  const queue = [];
  let timer = null;
  const drain = () => {
    timer = null;
    while (queue.length && queue[0].at <= performance.now() + 0.5) {
      const { chunk } = queue.shift();
      if (chunk === null) to.end();
      else to.write(chunk);
    }
    if (queue.length) timer = setTimeout(drain, Math.max(0, queue[0].at - performance.now()));
  };
  const push = (chunk) => {
    queue.push({ at: Math.max(performance.now(), readyAt) + delayMs, chunk });
    if (!timer) timer = setTimeout(drain, Math.max(0, queue[0].at - performance.now()));
  };
  from.on('data', push);
  from.on('end', () => push(null));
  from.on('error', () => to.destroy());
}

// Resolves with { port, close() } once the proxy listens.
export function startLatencyProxy(targetPort, delayMs) {
  const sockets = new Set();
  const server = net.createServer({ allowHalfOpen: true }, (client) => {
    const readyAt = performance.now() + 2 * delayMs;
    const upstream = net.connect({ port: targetPort, host: '127.0.0.1', allowHalfOpen: true });
    for (const s of [client, upstream]) {
      s.setNoDelay(true);
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
    }
    delayedPipe(client, upstream, delayMs, readyAt);
    delayedPipe(upstream, client, delayMs, readyAt);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      port: server.address().port,
      close: () => {
        for (const s of sockets) s.destroy();
        return new Promise((r) => server.close(r));
      },
    }));
  });
}
