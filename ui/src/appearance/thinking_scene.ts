// Drawing one frame of a thinking animation's canvas scene (380 × 152).
import { bubble_text, bubble_x, type ThinkingAnimation } from './thinking_animations';

export const SCENE_WIDTH = 380;
export const SCENE_HEIGHT = 152;
const TRACK_X = 34;
const TRACK_W = 312;
const EMOJI_FONT = '"Apple Color Emoji", "Segoe UI Emoji", "Noto Color Emoji", serif';

export interface SceneColors {
  brand: string;
  brandHover: string;
}

export interface Frame {
  progress: number;
  /** Seconds since the first frame; 0 throughout under reduced motion. */
  t: number;
  reduced: boolean;
}

const track_x = (percent: number) => TRACK_X + (TRACK_W * percent) / 100;

function emoji(ctx: CanvasRenderingContext2D, text: string, x: number, y: number, size: number, alpha = 1) {
  ctx.globalAlpha = alpha;
  ctx.font = `${size}px ${EMOJI_FONT}`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'alphabetic';
  ctx.fillText(text, x, y);
  ctx.globalAlpha = 1;
}

function rounded(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function sky_and_ground(ctx: CanvasRenderingContext2D, f: number, colors: SceneColors) {
  const sky = ctx.createLinearGradient(0, 0, 0, SCENE_HEIGHT);
  sky.addColorStop(0, 'rgba(255,255,255,0.05)');
  sky.addColorStop(1, 'rgba(0,0,0,0.10)');
  ctx.fillStyle = sky;
  ctx.fillRect(0, 0, SCENE_WIDTH, SCENE_HEIGHT);
  for (let k = 0; k < 44; k++) {
    ctx.fillStyle = `rgba(255,255,255,${0.16 + 0.12 * (k % 3)})`;
    ctx.fillRect((73 * k + 0.4 * f) % SCENE_WIDTH, 12 + ((41 * k) % 84), 2, 2);
  }
  ctx.fillStyle = 'rgba(0,0,0,0.22)';
  ctx.fillRect(0, 120, SCENE_WIDTH, SCENE_HEIGHT - 120);
  ctx.globalAlpha = 0.22;
  ctx.fillStyle = colors.brand;
  for (let n = -1; n <= 6; n++) {
    ctx.beginPath();
    ctx.arc(70 * n + 35 - ((0.5 * f) % 70), 120, 30, Math.PI, 0);
    ctx.fill();
  }
  ctx.globalAlpha = 1;
}

function track(ctx: CanvasRenderingContext2D, progress: number, colors: SceneColors) {
  ctx.fillStyle = 'rgba(255,255,255,0.08)';
  rounded(ctx, TRACK_X, 108, TRACK_W, 12, 6);
  ctx.fill();
  const width = (TRACK_W * progress) / 100;
  if (width <= 0) return;
  const fill = ctx.createLinearGradient(TRACK_X, 0, TRACK_X + TRACK_W, 0);
  fill.addColorStop(0, colors.brandHover);
  fill.addColorStop(1, colors.brand);
  ctx.fillStyle = fill;
  rounded(ctx, TRACK_X, 108, width, 12, Math.min(6, width / 2));
  ctx.fill();
}

function scene_items(ctx: CanvasRenderingContext2D, anim: ThinkingAnimation, frame: Frame, f: number, actor_x: number) {
  for (const { p, emoji: e } of anim.items) {
    const x = track_x(p);
    const bob = frame.reduced ? 0 : 2 * Math.sin(f / 8 + p);
    if (frame.progress >= p) {
      emoji(ctx, e, x, 100 - bob, 20, 0.22);
      if (frame.progress < p + 5) emoji(ctx, '✨', x, 86, 16, 0.9);
    } else {
      emoji(ctx, e, x, 98 - bob, Math.abs(actor_x - x) <= 16 ? 25 : 21);
    }
  }
  emoji(ctx, '🏁', 348, 104, 22);
}

type Cell = [number, number, number, number];

function sprite(ctx: CanvasRenderingContext2D, x: number, base_y: number, hop: number, t: number, reduced: boolean, colors: SceneColors) {
  const left = x - 9;
  const top = base_y + 6 - 30 - hop;
  const cells = (color: string, list: Cell[]) => {
    ctx.fillStyle = color;
    for (const [c, r, w, h] of list) ctx.fillRect(left + 3 * c, top + 3 * r, 3 * w, 3 * h);
  };
  const skin = '#e8b98a';
  const first_pose = reduced || Math.floor(t * 9) % 2 === 0;
  cells(colors.brandHover, [[1, 0, 5, 1], [0, 1, 6, 1]]);
  cells(skin, [[1, 2, 4, 2]]);
  cells('#0b120f', [[4, 2, 1, 1]]);
  cells(colors.brand, [[1, 4, 4, 3]]);
  cells(skin, [first_pose ? [5, 4, 1, 2] : [0, 4, 1, 2]]);
  if (hop > 0.5) {
    cells('#20302a', [[1, 7, 2, 2], [4, 7, 2, 2]]);
    cells('#111a16', [[0, 8, 2, 1], [5, 8, 2, 1]]);
  } else if (first_pose) {
    cells('#20302a', [[1, 7, 1, 3], [4, 7, 1, 2]]);
    cells('#111a16', [[0, 9, 2, 1], [4, 8, 2, 1]]);
  } else {
    cells('#20302a', [[2, 7, 1, 2], [3, 7, 1, 3]]);
    cells('#111a16', [[1, 8, 2, 1], [3, 9, 2, 1]]);
  }
}

function bubble(ctx: CanvasRenderingContext2D, anim: ThinkingAnimation, progress: number, actor_x: number) {
  const text = bubble_text(anim.bubble, progress);
  if (text === '') return;
  const x = bubble_x(actor_x);
  ctx.fillStyle = 'rgba(255,255,255,0.94)';
  rounded(ctx, x, 20, 132, 26, 9);
  ctx.fill();
  ctx.fillStyle = '#111827';
  ctx.font = 'bold 12px system-ui, sans-serif';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, x + 66, 33);
}

export function draw_scene(ctx: CanvasRenderingContext2D, anim: ThinkingAnimation, frame: Frame, colors: SceneColors) {
  const t = frame.reduced ? 0 : frame.t;
  const f = 60 * t;
  ctx.clearRect(0, 0, SCENE_WIDTH, SCENE_HEIGHT);
  sky_and_ground(ctx, f, colors);
  track(ctx, frame.progress, colors);
  const x = track_x(frame.progress);
  scene_items(ctx, anim, frame, f, x);
  const base_y = frame.reduced ? 100 : 100 - 2 * Math.sin(f / 7);
  const jumping = anim.jump !== null && frame.progress > anim.jump[0] && frame.progress < anim.jump[1];
  const hop = jumping && !frame.reduced ? 22 * Math.abs(Math.sin(f / 6)) : 0;
  const trail = anim.trail;
  if (trail && frame.progress >= trail.from && frame.progress <= trail.to) {
    emoji(ctx, trail.emoji, x + trail.dx, base_y - hop + trail.dy, 22);
  }
  if (anim.render === 'pixel') sprite(ctx, x, base_y, hop, t, frame.reduced, colors);
  else emoji(ctx, anim.actor, x, base_y - hop, 34);
  bubble(ctx, anim, frame.progress, x);
}
