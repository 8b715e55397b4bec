// The page side of the command channel. The native side injects `window.bridge` at document
// start in the top frame; everything here only wraps it with types.

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type Unlisten = () => Promise<unknown>;

interface NativeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent<unknown>) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    bridge?: NativeBridge;
  }
}

// True inside the desktop program's own web views; pages test this before any native call.
export function isDesktopApp(): boolean {
  return typeof window !== "undefined" && window.bridge !== undefined;
}

function nativeBridge(): NativeBridge {
  const bridge = typeof window !== "undefined" ? window.bridge : undefined;
  // Pages check isDesktopApp() first; reaching this outside the app is a page bug.
  if (bridge === undefined) throw new Error("not running in the desktop app");
  return bridge;
}

// Calls a command ("plugin:<plugin>|<command>") with one object of arguments; the promise
// settles with the command's reply or rejects with its error text unchanged.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await nativeBridge().invoke(cmd, args)) as T;
}

// Subscribes to an event the native side sends to this window; resolves to the unsubscribe.
export async function listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<Unlisten> {
  return nativeBridge().listen(event, (received) => handler(received as BridgeEvent<T>));
}

// Like listen, but cancellable at once: a cancel that comes before the native side has confirmed
// the subscription removes the listener as soon as the confirmation arrives.
export function subscribe<T = unknown>(event: string, handler: (payload: T) => void, onError: (error: unknown) => void = () => {}): () => void {
  let cancelled = false;
  let unlisten: Unlisten | null = null;
  listen<T>(event, (received) => {
    if (!cancelled) handler(received.payload);
  }).then((stop) => {
    if (cancelled) void stop().catch(onError);
    else unlisten = stop;
  }, onError);
  return () => {
    if (cancelled) return;
    cancelled = true;
    if (unlisten !== null) void unlisten().catch(onError);
  };
}
