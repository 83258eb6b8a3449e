// Contrast of the screen's text/background pairs, from the theme's colours, by the WCAG
// 2.x formula. Text needs 4.5:1 (AA); the focus ring and field borders are non-text
// marks and need 3:1. Disabled controls (drawn at 38 % opacity) are exempt under WCAG
// and are not listed.

// Relative luminance of an sRGB colour "#rrggbb".
export function luminance(hex) {
  const channel = i => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

export function contrastRatio(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// Known ratios (black on white; #767676, the lightest grey that passes AA on white;
// #777777, which misses it) guard the formula itself.
export const references = [['#000000', '#ffffff', 21.0], ['#767676', '#ffffff', 4.54], ['#777777', '#ffffff', 4.48]];

// `top` at `alpha` over the opaque `bottom`, as the screen composes it.
export function over(top, alpha, bottom) {
  const mix = i => Math.round(parseInt(top.slice(i, i + 2), 16) * alpha + parseInt(bottom.slice(i, i + 2), 16) * (1 - alpha));
  return '#' + [1, 3, 5].map(i => mix(i).toString(16).padStart(2, '0')).join('');
}

// [foreground role, background (a role, or a function of the theme), minimum, where].
export const pairs = [
  ['textOnSurface', 'surface', 4.5, 'titles, texts of the cards, field text, the application bar'],
  ['textOnSurface', t => over(t.surfaceContainerHighest, 0.45, t.surface), 4.5, 'identity card (highest container at 45 % over the surface)'],
  ['textOnSurfaceVariant', 'surface', 4.5, 'field and list labels, the note under the password, copy icons'],
  ['primary', 'surface', 4.5, 'label of the focused field, outlined buttons'],
  ['textOnPrimary', 'primary', 4.5, 'filled buttons'],
  ['textOnPrimaryContainer', 'primaryContainer', 4.5, 'selected text in a field'],
  ['textOnSurface', 'surfaceContainer', 4.5, 'status line in the footer'],
  ['error', 'surfaceContainer', 4.5, 'status line of a failure, with its icon'],
  ['primary', 'surface', 3, 'focus ring and focused borders'],
  ['outline', 'surface', 3, 'borders of fields, lists and outlined buttons'],
];

// Rows of the table for the theme `t` (role name to "#rrggbb").
export function contrastTable(t) {
  return pairs.map(([fg, bg, minimum, where]) => {
    const background = typeof bg === 'function' ? bg(t) : t[bg];
    const ratio = contrastRatio(t[fg], background);
    return { fg, bg: typeof bg === 'function' ? background : bg, ratio, minimum, where, ok: ratio >= minimum };
  });
}
