// checkZvpSign of "launcher.zvdownload": the signed manifest check of a game's manifest file with the key the
// script gives.
#pragma once

// False unless all three are non-empty; else whether the game's manifest carries a valid signature under key
// (PEM text of an RSA public key).
bool check_zvp_sign(const char *folder, const char *name, const char *key);
