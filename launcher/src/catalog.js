// Reading the catalog and finding apps in it. Pure functions: no DOM, no shell.

const kSlug = /^(?!xn--)[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/;
const kColour = /^#[0-9a-f]{6}$/;
export const kDefaultColour = '#5b6170';

const kCategoryLabels = {
  game: 'Games',
  games: 'Games',
  tools: 'Tools',
  photo: 'Photo',
  productivity: 'Productivity',
  reference: 'Reference',
  education: 'Education',
};

export function isSlug(text) {
  return typeof text === 'string' && kSlug.test(text);
}

function text(value) {
  return typeof value === 'string' ? value : '';
}

// One catalog entry as the launcher shows it, or null when it cannot be shown (no app slug or
// no name).
export function readEntry(raw) {
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return null;
  if (!isSlug(raw.slug)) return null;
  const name = text(raw.name).trim();
  if (name === '') return null;
  const colour = text(raw.themeColor).toLowerCase();
  return {
    slug: raw.slug,
    name,
    description: text(raw.description).trim(),
    icon: text(raw.icon),
    themeColor: kColour.test(colour) ? colour : kDefaultColour,
    category: text(raw.category).trim().toLowerCase(),
    installable: text(raw.installable),
    opens: text(raw.opens),
  };
}

// The entries of a catalog body (JSON text or an already parsed value), in catalog order; the
// first of several entries with one slug wins. null when the body is not a catalog at all.
export function readCatalog(body) {
  let value = body;
  if (typeof body === 'string') {
    try {
      value = JSON.parse(body);
    } catch {
      return null;
    }
  }
  if (value === null || typeof value !== 'object' || !Array.isArray(value.entries)) return null;
  const seen = new Set();
  const entries = [];
  for (const raw of value.entries) {
    const entry = readEntry(raw);
    if (!entry || seen.has(entry.slug)) continue;
    seen.add(entry.slug);
    entries.push(entry);
  }
  return entries;
}

export function categoryLabel(category) {
  if (Object.prototype.hasOwnProperty.call(kCategoryLabels, category)) return kCategoryLabels[category];
  if (category === '') return 'Other';
  return category.charAt(0).toUpperCase() + category.slice(1).replace(/-/g, ' ');
}

// The categories present, each once, ordered by their label.
export function categoriesOf(entries) {
  const seen = new Map();
  for (const e of entries) {
    if (!seen.has(e.category)) seen.set(e.category, categoryLabel(e.category));
  }
  return [...seen.entries()]
    .map(([id, label]) => ({ id, label }))
    .sort((a, b) => a.label.localeCompare(b.label));
}

// Lower case without accents, so "Café" is found by "cafe".
export function fold(value) {
  return value.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

// The entries that match a search and a category ('' = every category). Every word of the
// query must occur in the name, description, category or slug; entries whose name starts with
// the query come first, otherwise catalog order is kept.
export function findApps(entries, { query = '', category = '' } = {}) {
  const q = fold(query).trim();
  const words = q === '' ? [] : q.split(/\s+/);
  const first = [];
  const rest = [];
  for (const e of entries) {
    if (category !== '' && e.category !== category) continue;
    if (words.length > 0) {
      const name = fold(e.name);
      const hay = [name, fold(e.description), fold(categoryLabel(e.category)), e.category, e.slug].join('\n');
      if (!words.every((w) => hay.includes(w))) continue;
      (name.startsWith(q) ? first : rest).push(e);
    } else {
      rest.push(e);
    }
  }
  return first.concat(rest);
}

// What picking an entry does: 'app' opens it in its own window, 'tool' opens a service page in
// a tool window, 'update' and 'unsupported' open nothing.
export function actionOf(entry) {
  if (entry.opens === 'update' || entry.opens === 'unsupported') return entry.opens;
  if (entry.installable === 'web') return 'tool';
  return 'app';
}

// One letter for the tile when the icon cannot be shown.
export function initialOf(name) {
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : '?';
}
