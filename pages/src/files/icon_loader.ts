// Shell icons and image thumbnails for the drawn items, fetched in few, small requests.
import { errorText } from "./native";

type Invoke = <T>(command: string, args: Record<string, unknown>) => Promise<T>;
type Schedule = (callback: () => void) => void;

export const ICON_BATCH = 400;

interface FileIcon {
  path: string;
  data_url: string | null;
}

// One batch of at most 400 paths in flight; each path is asked for once while the page lives.
export class IconLoader {
  private readonly cache = new Map<string, string | null>();
  private readonly pending = new Set<string>();
  private readonly inFlight = new Set<string>();
  private readonly waiting = new Map<string, ((icon: string | null) => void)[]>();
  private scheduled = false;

  constructor(
    private readonly invoke: Invoke,
    private readonly schedule: Schedule = (callback) => setTimeout(callback, 0),
  ) {}

  // Calls `done` with the icon (at once when cached); the returned function stops waiting.
  request(path: string, done: (icon: string | null) => void): () => void {
    if (this.cache.has(path)) {
      done(this.cache.get(path) ?? null);
      return () => {};
    }
    const list = this.waiting.get(path) ?? [];
    list.push(done);
    this.waiting.set(path, list);
    if (!this.pending.has(path) && !this.inFlight.has(path)) {
      this.pending.add(path);
      this.scheduleBatch();
    }
    return () => {
      const waiters = this.waiting.get(path);
      if (waiters)
        this.waiting.set(
          path,
          waiters.filter((waiter) => waiter !== done),
        );
    };
  }

  private scheduleBatch(): void {
    if (this.scheduled || this.inFlight.size > 0 || this.pending.size === 0) return;
    this.scheduled = true;
    this.schedule(() => {
      this.scheduled = false;
      void this.runBatch();
    });
  }

  private async runBatch(): Promise<void> {
    const paths = [...this.pending].slice(0, ICON_BATCH);
    for (const path of paths) {
      this.pending.delete(path);
      this.inFlight.add(path);
    }
    const answers = new Map<string, string | null>();
    try {
      const icons = await this.invoke<FileIcon[]>("get_file_icons", { paths });
      for (const icon of icons ?? []) answers.set(icon.path, icon.data_url ?? null);
    } catch (error) {
      console.warn("Windows file icons could not be loaded:", errorText(error));
    }
    for (const path of paths) {
      const icon = answers.get(path) ?? null;
      this.cache.set(path, icon);
      this.inFlight.delete(path);
      const waiters = this.waiting.get(path) ?? [];
      this.waiting.delete(path);
      for (const waiter of waiters) waiter(icon);
    }
    this.scheduleBatch();
  }
}

export const THUMBNAIL_EDGE = 192;
export const THUMBNAILS_KEPT = 200;
export const THUMBNAILS_AT_ONCE = 4;

// Thumbnails keyed by path, size and modification time: a changed file gets a new one. At most
// four requests run; at most 200 answers are kept, the oldest dropped first.
export class ThumbnailCache {
  private readonly entries = new Map<string, Promise<string | null>>();
  private readonly queue: (() => void)[] = [];
  private running = 0;

  constructor(private readonly invoke: Invoke) {}

  static key(path: string, size: number, modified: number): string {
    return `${path}:${size}:${modified}`;
  }

  get size(): number {
    return this.entries.size;
  }

  get(path: string, size: number, modified: number): Promise<string | null> {
    const key = ThumbnailCache.key(path, size, modified);
    const known = this.entries.get(key);
    if (known !== undefined) return known;
    const request = new Promise<string | null>((resolve) => {
      this.queue.push(() => {
        this.running += 1;
        this.invoke<string>("get_image_thumbnail", { path, edge: THUMBNAIL_EDGE })
          .then(
            (url) => resolve(typeof url === "string" ? url : null),
            () => resolve(null),
          )
          .finally(() => {
            this.running -= 1;
            this.pump();
          });
      });
    });
    this.entries.set(key, request);
    if (this.entries.size > THUMBNAILS_KEPT) {
      const oldest = this.entries.keys().next().value;
      if (oldest !== undefined) this.entries.delete(oldest);
    }
    this.pump();
    return request;
  }

  private pump(): void {
    while (this.running < THUMBNAILS_AT_ONCE && this.queue.length > 0) this.queue.shift()?.();
  }
}
