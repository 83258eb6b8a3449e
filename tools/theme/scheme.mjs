// Computes the Material 3 light scheme (tonal spot, standard contrast) from the
// launcher's teal seed, and checks it against the values kept in src/ui/Theme.qml.
//   node scheme.mjs          prints the roles
//   node scheme.mjs --check  exits 1 when Theme.qml differs from the computation, or when
//                            a text/background pair of the screen misses its contrast
import { argbFromRgb, hexFromArgb, Hct, SchemeTonalSpot, MaterialDynamicColors } from '@material/material-color-utilities';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { contrastRatio, contrastTable, references } from './contrast.mjs';

const seed = argbFromRgb(0, 150, 136);
const scheme = new SchemeTonalSpot(Hct.fromInt(seed), false, 0.0);
const roles = ['primary', 'onPrimary', 'primaryContainer', 'onPrimaryContainer',
  'secondary', 'onSecondary', 'secondaryContainer', 'onSecondaryContainer',
  'tertiary', 'onTertiary', 'error', 'onError', 'surface', 'onSurface', 'onSurfaceVariant',
  'surfaceContainerLow', 'surfaceContainer', 'surfaceContainerHigh', 'surfaceContainerHighest',
  'outline', 'outlineVariant'];
// QML reads a property named on<Capital> as a signal handler, so onX roles become textOnX.
const qmlName = role => role.startsWith('on') ? 'textOn' + role.slice(2) : role;
const computed = Object.fromEntries(roles.map(r => [qmlName(r), hexFromArgb(MaterialDynamicColors[r].getArgb(scheme)).toLowerCase()]));

if (process.argv.includes('--check')) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const qml = readFileSync(path.join(here, '../../src/ui/Theme.qml'), 'utf8');
  let bad = 0;
  for (const [role, hex] of Object.entries(computed)) {
    const m = qml.match(new RegExp(`readonly property color ${role}: "(#[0-9a-fA-F]{6})"`));
    if (!m || m[1].toLowerCase() !== hex) {
      console.log(`${role}: Theme.qml has ${m ? m[1] : 'nothing'}, the seed gives ${hex}`);
      bad++;
    }
  }
  console.log(bad ? `${bad} role(s) differ from the seed` : `all ${roles.length} roles match the seed`);

  // Contrast of the colours as Theme.qml keeps them (the screen draws those).
  const kept = {};
  for (const m of qml.matchAll(/readonly property color (\w+): "(#[0-9a-fA-F]{6})"/g)) kept[m[1]] = m[2].toLowerCase();
  let weak = 0;
  for (const [a, b, expected] of references) {
    const ratio = contrastRatio(a, b);
    if (Math.abs(ratio - expected) > 0.01) {
      console.log(`contrast formula: ${a} on ${b} gives ${ratio.toFixed(2)}, WCAG says ${expected}`);
      weak++;
    }
  }
  console.log('contrast (WCAG 2): foreground on background, ratio, minimum, where');
  for (const row of contrastTable(kept)) {
    console.log(`  ${row.ok ? 'ok  ' : 'FAIL'} ${row.fg} on ${row.bg}: ${row.ratio.toFixed(2)}:1 (>= ${row.minimum}) ${row.where}`);
    if (!row.ok) weak++;
  }
  console.log(weak ? `${weak} pair(s) below their contrast` : 'every pair meets its contrast');
  process.exit(bad || weak ? 1 : 0);
}
for (const [role, hex] of Object.entries(computed)) console.log(`    readonly property color ${role}: "${hex}"`);
