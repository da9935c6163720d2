// The thinking animations: the eight scenes a copilot plays while it waits,
// and the simulated progress they show. Cosmetic only.

export type Render = 'pixel' | 'emoji' | 'dots';

export interface ThinkingAnimation {
  id: string;
  name: string;
  short: string;
  render: Render;
  icon: string;
  actor: string;
  items: { p: number; emoji: string }[];
  bubble: string[];
  jump: [number, number] | null;
  trail: { emoji: string; dx: number; dy: number; from: number; to: number } | null;
  messages: string[];
}

const items = (text: string) =>
  text.split(', ').map((entry) => {
    const [p, emoji] = entry.split(' ');
    return { p: Number(p), emoji };
  });

export const THINKING_ANIMATIONS: readonly ThinkingAnimation[] = [
  {
    id: 'pixel', name: 'Pixel Runner', short: 'Hand-drawn retro sprite', render: 'pixel', icon: '🏃', actor: '🏃',
    items: items('16 🪙, 34 🧱, 52 🐞, 70 🍄, 88 🪙'), bubble: ['Go!', 'Hop!', 'Almost!', 'Flag!'], jump: [46, 58], trail: null,
    messages: ['Waking the on-LAN runner…', 'Collecting data coins…', 'Breaking blocks to reach the model…', 'Hopping over a tiny bug…', 'Checkpoint reached — model is warm…', 'Power-up: tokens incoming…', 'Through the backend tunnel…', 'Boss is buffering…', 'The finish flag is in sight…', 'Level complete — result ready.'],
  },
  {
    id: 'benny', name: 'Benny Byte', short: 'Retro-game runner', render: 'emoji', icon: '🧢', actor: '🧢🏃',
    items: items('16 🪙, 32 🧱, 48 🐞, 64 🍄, 80 🏰, 96 🚩'), bubble: ['Level start!', 'Bug jump!', 'Boss time!', 'Flag!'], jump: [44, 54], trail: null,
    messages: ['Benny started the level…', 'Collecting data coins…', 'Breaking blocks to unlock the result…', 'Jumping over a tiny bug…', 'Checkpoint reached — looking good.', 'Power-up activated — speed increased.', 'Entering the backend tunnel…', 'Fighting the final processing boss…', 'The finish flag is in sight…', 'Level complete — your result is ready.'],
  },
  {
    id: 'turtle', name: 'Turbo Turtle', short: 'Slow shell, rocket speed', render: 'emoji', icon: '🐢', actor: '🐢',
    items: items('14 💾, 30 🌲, 46 🐞, 62 ⚡, 78 🐉, 96 🏁'), bubble: ['I got this.', 'Boost mode!', 'Dragon?', 'Victory!'], jump: null,
    trail: { emoji: '🔥', dx: -22, dy: 6, from: 50, to: 98 },
    messages: ['Warming up the tiny engine…', 'Collecting packets from the pixel forest…', 'Dodging one dramatic bug…', 'Crossing the cache bridge…', 'Checkpoint reached — turtle confidence high.', 'Attaching rocket boosters…', 'Negotiating with the backend dragon…', 'Final boss is buffering…', 'Finish line spotted…', 'Task complete — turtle victory lap.'],
  },
  {
    id: 'captain', name: 'Captain Cache', short: 'Data-cave explorer', render: 'emoji', icon: '🧭', actor: '🧭',
    items: items('14 🕯️, 28 💎, 44 🪤, 60 📜, 78 🌉, 96 🏕️'), bubble: ['Into cave!', 'Treasure!', 'Careful!', 'Found it!'], jump: null, trail: null,
    messages: ['Entering the data cave…', 'Lighting the cache torch…', 'Searching for useful treasures…', 'Avoiding stale-data traps…', 'Decoding ancient server symbols…', 'Found a golden response packet…', 'Crossing the latency bridge…', 'Almost at the exit…', 'Treasure secured — finalizing…', 'Expedition complete.'],
  },
  {
    id: 'penguin', name: 'Pixel Penguin', short: 'Icy slide progress', render: 'emoji', icon: '🐧', actor: '🐧',
    items: items('14 🧊, 30 🧊, 46 🐞, 62 🍣, 78 🧊, 96 ⛳'), bubble: ['Slide!', 'Snack?', 'Wobble!', 'Landed!'], jump: [58, 68], trail: null,
    messages: ['Penguin is sliding into action…', 'Gathering frozen data cubes…', 'Carefully avoiding slippery bugs…', 'Taking a tiny snack break…', 'Sliding past the cache iceberg…', 'Speed wobble detected — still fine.', 'Approaching the final snow gate…', 'Almost landed…', 'Polishing the ice…', 'Done — penguin nailed the landing.'],
  },
  {
    id: 'knight', name: 'Byte Knight', short: 'Bug-fighting quest', render: 'emoji', icon: '🛡️', actor: '🛡️',
    items: items('15 🪙, 32 🧱, 48 🐞, 62 💾, 78 🐉, 96 🚩'), bubble: ['For data!', 'Bug!', 'Boss fight!', 'Quest done!'], jump: null,
    trail: { emoji: '⚔️', dx: 24, dy: -30, from: 0, to: 100 },
    messages: ['The Byte Knight entered the queue…', 'Sharpening the debugging sword…', 'Collecting response coins…', 'Breaking stale cache blocks…', 'A wild bug appeared — jumping over it.', 'Checkpoint reached — the build still lives.', 'Crossing the API bridge…', 'Facing the final server dragon…', 'Raising the success flag…', 'Quest complete — your result is ready.'],
  },
  {
    id: 'racky', name: 'Racky Rocket', short: 'Rocket mechanic', render: 'emoji', icon: '🦝', actor: '🦝',
    items: items('14 🔧, 30 ⛽, 46 📟, 62 🚀, 78 ☁️, 96 🌕'), bubble: ['Tighten!', 'Fuel up!', 'Launch!', 'Landed!'], jump: null,
    trail: { emoji: '🚀', dx: 24, dy: -4, from: 48, to: 98 },
    messages: ['Racky is tightening the bolts…', 'Fueling the request rocket…', 'Checking the tiny dashboard…', 'One suspicious wire has been convinced…', 'Ignition looks promising…', 'Launching through the server clouds…', 'Orbiting the response layer…', 'Preparing the landing sequence…', 'Touchdown is close…', 'Mission complete.'],
  },
  {
    id: 'dots', name: 'Minimal dots', short: 'Just three hopping dots', render: 'dots', icon: '•••', actor: '🏃',
    items: [], bubble: [], jump: null, trail: null,
    messages: ['Thinking on the on-LAN model…', 'Reading the request context…', 'Working through it…', 'Composing an answer…', 'Almost there…', 'Finishing up…'],
  },
];

export const DEFAULT_THINKING_ANIMATION = THINKING_ANIMATIONS[0].id;

/** The animation of that id; the first for an absent id or one that names none. */
export function find_thinking_animation(id: unknown): ThinkingAnimation {
  return THINKING_ANIMATIONS.find((a) => a.id === id) ?? THINKING_ANIMATIONS[0];
}

export const START_PROGRESS = 4;
export const TICK_MS = 560;
export const CLOSING_RUN_MS = 620;
export const ARRIVAL_DELAY_MS = 520;

/** One tick of the simulated progress; `random` gives a number in [0, 1). */
export function next_progress(progress: number, preview: boolean, random: () => number): number {
  if (preview && progress >= 99) return START_PROGRESS;
  const [low, high] = progress < 55 ? [2, 8] : progress < 82 ? [0.8, 3.3] : [0, 0.7];
  return Math.min(preview ? 100 : 96, progress + low + (high - low) * random());
}

/** Where the closing run stands `elapsed` ms after it started at `from`. */
export function closing_progress(from: number, elapsed: number): number {
  return elapsed >= CLOSING_RUN_MS ? 100 : from + ((100 - from) * Math.max(0, elapsed)) / CLOSING_RUN_MS;
}

/** The status line for a shown (whole) percentage. */
export function status_line(messages: readonly string[], shown: number): string {
  const index = Math.min(messages.length - 1, Math.floor((shown / 100) * messages.length));
  return messages[Math.max(0, index)] ?? '';
}

/** The bubble text for a progress: the first below 35 %, the second below 62 %, the third below 88 %, else the fourth. */
export function bubble_text(bubble: readonly string[], progress: number): string {
  if (bubble.length === 0) return '';
  const index = progress < 35 ? 0 : progress < 62 ? 1 : progress < 88 ? 2 : 3;
  return bubble[Math.min(index, bubble.length - 1)];
}

/** The bubble's left edge: 8 px before the actor, held inside the canvas. */
export function bubble_x(actor_x: number): number {
  return Math.min(230, Math.max(30, actor_x - 8));
}
