// Where the launcher reaches the service (through the shell's fetch). The same values as the
// shell's compiled configuration.
export const apiOrigin = 'https://api.plenfold.example';
export const catalogPath = '/v1/catalog';
export const webOrigin = 'https://plenfold.example';
