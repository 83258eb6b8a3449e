// Computes the Material 3 light scheme (tonal spot, standard contrast) from the
// launcher's teal seed, and checks it against the values kept in src/ui/Theme.qml.
//   node scheme.mjs          prints the roles
//   node scheme.mjs --check  exits 1 when Theme.qml differs from the computation
import { argbFromRgb, hexFromArgb, Hct, SchemeTonalSpot, MaterialDynamicColors } from '@material/material-color-utilities';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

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
  process.exit(bad ? 1 : 0);
}
for (const [role, hex] of Object.entries(computed)) console.log(`    readonly property color ${role}: "${hex}"`);
