// The thinking animations' simulated progress and what it shows.
import { describe, expect, it } from 'vitest';
import {
  THINKING_ANIMATIONS,
  bubble_text,
  bubble_x,
  closing_progress,
  find_thinking_animation,
  next_progress,
  status_line,
} from './thinking_animations';

describe('the progress', () => {
  it.each<[number, boolean, number, number]>([
    [4, false, 0, 6],
    [4, false, 0.999999, 11.999],
    [60, false, 0, 60.8],
    [90, false, 1, 90.7],
    [95.9, false, 1, 96],
    [99, true, 0.5, 4],
    [98, true, 1, 98.7],
  ])('from %d (preview %s, random %d)', (from, preview, random, expected) => {
    expect(next_progress(from, preview, () => random)).toBeCloseTo(expected, 2);
  });

  it('never passes 96 % without done, however long the wait', () => {
    let p = 4;
    for (let i = 0; i < 10000; i++) p = next_progress(p, false, Math.random);
    expect(p).toBeLessThanOrEqual(96);
  });

  it.each([[0, 60], [310, 80], [620, 100], [5000, 100]])('the closing run from 60 %% after %d ms', (elapsed, p) => {
    expect(closing_progress(60, elapsed)).toBeCloseTo(p, 5);
  });
});

describe('what it shows', () => {
  const pixel = find_thinking_animation('pixel');
  it.each([[4, 0], [55, 5], [100, 9]])('at %d %% the status line is message %d of ten', (shown, index) => {
    expect(status_line(pixel.messages, shown)).toBe(pixel.messages[index]);
  });

  it('an id that names no animation shows the first', () => {
    expect(find_thinking_animation('nope').name).toBe('Pixel Runner');
    expect(find_thinking_animation(null).id).toBe('pixel');
    expect(THINKING_ANIMATIONS.map((a) => a.id)).toEqual(['pixel', 'benny', 'turtle', 'captain', 'penguin', 'knight', 'racky', 'dots']);
  });

  it.each([[10, 'Go!'], [35, 'Hop!'], [62, 'Almost!'], [88, 'Flag!']])('at %d %% the bubble reads %s', (p, text) => {
    expect(bubble_text(pixel.bubble, p)).toBe(text);
  });

  it.each([[34, 30], [200, 192], [346, 230]])('a bubble for an actor at x %d stands at %d', (x, left) => expect(bubble_x(x)).toBe(left));
});
