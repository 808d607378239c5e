// The one WebSocket to the bridge's /live: every accepted datagram comes as one binary message
// (and from a bridge fed by the broker, notes as text messages: source.mjs).
// Reconnects by itself, quickly (at most 2 s apart), so the page recovers soon after the bridge
// comes back. The page never sends anything to the bridge.
export function connect({ onOpen, onMessage, onLost }) {
  let reconnectDelay = 250;
  let open = false;

  function attempt() {
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    let socket;
    try {
      socket = new WebSocket(scheme + location.host + "/live");
    } catch (e) {
      setTimeout(attempt, reconnectDelay);
      return;
    }
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      open = true;
      reconnectDelay = 250;
      onOpen();
    };
    socket.onmessage = onMessage;
    socket.onclose = () => {
      if (open) onLost();
      open = false;
      setTimeout(attempt, reconnectDelay);
      reconnectDelay = Math.min(2000, reconnectDelay * 2);
    };
  }
  attempt();
}
