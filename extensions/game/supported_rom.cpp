// The supported ROM revision's signature bytes. Their values are not known to
// this build: the table stays marked unknown, so every image fails the test
// (signature_failures counts it and the wide view falls back) until the
// supported revision's bytes are filled in here.
#include "extensions/game/ferl_extras.h"

namespace ferl_game {

const rom_signature supported_rom = {0, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, 0};

}  // namespace ferl_game
