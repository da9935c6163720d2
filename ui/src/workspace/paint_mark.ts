// A mark in the page's performance timeline at the end of painting the next
// frame: a task posted from a frame's callback runs once that frame is painted.
export function mark_when_painted(name: string): void {
  if (typeof requestAnimationFrame !== 'function' || typeof MessageChannel !== 'function' || typeof performance?.mark !== 'function') return;
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      performance.mark(name);
    };
    channel.port2.postMessage(null);
  });
}
