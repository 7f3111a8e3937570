// Placeholder until the interpreter of the player's machine is written.
export function createPlayer() {
  return { walk: [], start() {}, current() { return { lid: 0 }; } };
}
