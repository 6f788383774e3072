/*
 * Encrypts and decrypts 16-byte blocks with a 32-byte key, taken either from the caller or from
 * one process-wide state. Lookup tables are built on first use from arithmetic in GF(2^8), and the
 * key schedule is recomputed for each block. The process-wide ciphers go through WithKey, which
 * checks the arguments and holds the lock while the work runs. Their state has a fixed iv for
 * single blocks and a chain that moves with each block of the multi-block calls, so results of the
 * latter depend on the calls made before.
 */
#include "aes.h"

#include <cstring>
#include "base/soft_check.h"
#include "classic_log.h"
#include <mutex>

namespace {

struct AesTables {
  unsigned char powTbl[256];
  unsigned char logTbl[256];
  unsigned char sBox[256];
  unsigned char sBoxInv[256];
};

// Doubles in GF(2^8): when the top bit is shifted out, 0x1B folds it back in, so 0x40 gives 0x80
// and 0x80 gives 0x1B.
unsigned char aesXtime(unsigned char x) { return static_cast<unsigned char>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

unsigned char aesRotl(unsigned char b, int n) { return static_cast<unsigned char>((b << n) | (b >> (8 - n))); }

// Exponent and logarithm tables of GF(2^8) with generator 3.
void CalcPowLog(unsigned char* powTbl, unsigned char* logTbl) {
  unsigned char t = 1;
  int i = 0;
  do {
    powTbl[i] = t;
    logTbl[t] = static_cast<unsigned char>(i);
    ++i;
    // t XOR 2t is 3t, so t runs 1, 3, 5, 15 and returns to 1 after all 255 nonzero values.
    t = static_cast<unsigned char>(t ^ aesXtime(t));
  } while (t != 1);
  // CalcSBox reads index 255 for x = 1, whose logarithm is 0.
  powTbl[255] = powTbl[0];
  // Zero has no logarithm; callers handle it before the lookup.
  logTbl[0] = 0;
}

void CalcSBox(const unsigned char* powTbl, const unsigned char* logTbl, unsigned char* sBox) {
  for (int x = 0; x < 256; ++x) {
    unsigned char b = 0;
    // 255 minus the logarithm gives the inverse. For x = 1, b is 1, the four rotations give 2, 4,
    // 8 and 16, and the entry is 0x1F ^ 0x63 = 0x7C.
    if (x != 0) b = powTbl[255 - logTbl[x]];
    sBox[x] = static_cast<unsigned char>(b ^ aesRotl(b, 1) ^ aesRotl(b, 2) ^ aesRotl(b, 3) ^ aesRotl(b, 4) ^ 0x63);
  }
}

void CalcSBoxInv(const unsigned char* sBox, unsigned char* sBoxInv) {
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      if (sBox[x] == y) {
        sBoxInv[y] = static_cast<unsigned char>(x);
        break;
      }
}

const AesTables& aesTables() {
  // A function-local static is initialised once even if several threads arrive together.
  static const AesTables t = [] {
    AesTables r{};
    CalcPowLog(r.powTbl, r.logTbl);
    CalcSBox(r.powTbl, r.logTbl, r.sBox);
    CalcSBoxInv(r.sBox, r.sBoxInv);
    return r;
  }();
  return t;
}

unsigned char Multiply(unsigned char a, unsigned char b) {
  const AesTables& t = aesTables();
  if (a == 0 || b == 0) return 0;
  // The logarithms add up to 508 at most, hence the modulo: 3 times 3 has 1 + 1 = 2, and powTbl[2]
  // is 5.
  return t.powTbl[(t.logTbl[a] + t.logTbl[b]) % 255];
}

void CycleLeft(unsigned char* w) {
  const unsigned char tmp = w[0];
  w[0] = w[1];
  w[1] = w[2];
  w[2] = w[3];
  w[3] = tmp;
}

void XORBytes(unsigned char* a, const unsigned char* b, int n) {
  for (int i = 0; i < n; ++i) a[i] ^= b[i];
}

// 240-byte schedule for Nk = 8.
void KeyExpansion(const unsigned char* key, unsigned char* expandedKey) {
  const AesTables& t = aesTables();
  std::memcpy(expandedKey, key, 32);
  unsigned char rcon = 0x01;
  for (int i = 8; i < 60; ++i) {
    unsigned char temp[4];
    std::memcpy(temp, expandedKey + (i - 1) * 4, 4);
    // The first word of each 8-word group is rotated, substituted and mixed with a constant that
    // doubles from 0x01 to 0x40 over i = 8 to 56.
    if (i % 8 == 0) {
      CycleLeft(temp);
      for (unsigned char& b : temp) b = t.sBox[b];
      temp[0] ^= rcon;
      rcon = aesXtime(rcon);
    } else if (i % 8 == 4) {
      for (unsigned char& b : temp) b = t.sBox[b];
    }
    for (int k = 0; k < 4; ++k) expandedKey[i * 4 + k] = static_cast<unsigned char>(expandedKey[(i - 8) * 4 + k] ^ temp[k]);
  }
}

void SubBytes(unsigned char* s) {
  const AesTables& t = aesTables();
  for (int i = 0; i < 16; ++i) s[i] = t.sBox[s[i]];
}

void ShiftRows(unsigned char* s) {
  // Byte 4 * c + r is row r of column c. Row r moves left by r columns, so byte 5 lands at 1, and
  // InvShiftRows sends it back.
  unsigned char o[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) o[4 * c + r] = s[4 * ((c + r) % 4) + r];
  std::memcpy(s, o, 16);
}

void InvShiftRows(unsigned char* s) {
  unsigned char o[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) o[4 * ((c + r) % 4) + r] = s[4 * c + r];
  std::memcpy(s, o, 16);
}

// The row is stored twice so that each rotation is a plain slice: r = 1 starts at index 3 and
// reads 01 02 03 01.
const unsigned char kMixRow[8] = {0x02, 0x03, 0x01, 0x01, 0x02, 0x03, 0x01, 0x01};

unsigned char DotProduct(const unsigned char* row, const unsigned char* col) {
  unsigned char r = 0;
  for (int i = 0; i < 4; ++i) r ^= Multiply(row[i], col[i]);
  return r;
}

void MixColumn(unsigned char* col) {
  unsigned char o[4];
  for (int r = 0; r < 4; ++r) o[r] = DotProduct(kMixRow + (4 - r) % 4, col);
  std::memcpy(col, o, 4);
}

void InvMixColumn(unsigned char* col) {
  // multiply by 0e 0b 0d 09 through repeated xtime
  unsigned char o[4];
  for (int r = 0; r < 4; ++r) {
    unsigned char v = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char a = col[(r + k) % 4];
      const unsigned char a2 = aesXtime(a), a4 = aesXtime(a2), a8 = aesXtime(a4);
      switch (k) {
        case 0: v ^= static_cast<unsigned char>(a8 ^ a4 ^ a2); break;  // 0e
        case 1: v ^= static_cast<unsigned char>(a8 ^ a2 ^ a); break;   // 0b
        case 2: v ^= static_cast<unsigned char>(a8 ^ a4 ^ a); break;   // 0d
        default: v ^= static_cast<unsigned char>(a8 ^ a); break;       // 09
      }
    }
    o[r] = v;
  }
  std::memcpy(col, o, 4);
}

void Cipher(unsigned char* block, const unsigned char* expandedKey) {
  XORBytes(block, expandedKey, 16);
  for (int round = 1; round < 14; ++round) {
    SubBytes(block);
    ShiftRows(block);
    for (int c = 0; c < 4; ++c) MixColumn(block + 4 * c);
    XORBytes(block, expandedKey + 16 * round, 16);
  }
  // The last round has no MixColumn, so both directions mix the columns 13 times.
  SubBytes(block);
  ShiftRows(block);
  XORBytes(block, expandedKey + 16 * 14, 16);
}

void InvSubBytesAndXOR(unsigned char* s, const unsigned char* roundKey) {
  const AesTables& t = aesTables();
  for (int i = 0; i < 16; ++i) s[i] = static_cast<unsigned char>(t.sBoxInv[s[i]] ^ roundKey[i]);
}

void InvCipher(unsigned char* block, const unsigned char* expandedKey) {
  XORBytes(block, expandedKey + 16 * 14, 16);
  for (int round = 13; round >= 1; --round) {
    InvShiftRows(block);
    InvSubBytesAndXOR(block, expandedKey + 16 * round);
    // Runs after the round key is removed, since Cipher adds the key after mixing.
    for (int c = 0; c < 4; ++c) InvMixColumn(block + 4 * c);
  }
  InvShiftRows(block);
  InvSubBytesAndXOR(block, expandedKey);
}

struct AesGlobal {
  std::mutex lock;
  bool hasKey = false;
  unsigned char key[32] = {};
  unsigned char iv[16] = {};     // initial chaining block
  unsigned char chain[16] = {};  // advanced by the multi-block functions
};

AesGlobal& aesGlobal() {
  static AesGlobal g;
  return g;
}

}  // namespace

void aes256_encrypt_one(const unsigned char* key, const unsigned char* iv, unsigned char* block) {
  unsigned char expanded[240];
  KeyExpansion(key, expanded);
  XORBytes(block, iv, 16);
  Cipher(block, expanded);
  std::memset(expanded, 0, sizeof expanded);
}

void aes256_decrypt_one(const unsigned char* key, const unsigned char* iv, unsigned char* block) {
  unsigned char expanded[240];
  KeyExpansion(key, expanded);
  InvCipher(block, expanded);
  XORBytes(block, iv, 16);
  std::memset(expanded, 0, sizeof expanded);
}

bool aes_set_key(const unsigned char* key, const unsigned char* iv) {
  // A null argument leaves the earlier key and chain in place.
  if (!key || !iv) return false;
  AesGlobal& g = aesGlobal();
  std::lock_guard<std::mutex> l(g.lock);
  std::memcpy(g.key, key, 32);
  std::memcpy(g.iv, iv, 16);
  // Setting a key, even the same one, restarts the chain.
  std::memcpy(g.chain, iv, 16);
  g.hasKey = true;
  return true;
}

void aes_clear_key() {
  AesGlobal& g = aesGlobal();
  std::lock_guard<std::mutex> l(g.lock);
  std::memset(g.key, 0, sizeof g.key);
  std::memset(g.iv, 0, sizeof g.iv);
  std::memset(g.chain, 0, sizeof g.chain);
  g.hasKey = false;
}

bool aes_has_key() {
  AesGlobal& g = aesGlobal();
  std::lock_guard<std::mutex> l(g.lock);
  return g.hasKey;
}

namespace {
// Runs `cipher` on the key's state under its lock: 1, or -1 (said why) without a key, without data, or with a
// length that is not a multiple of 16.
template <typename Cipher>
int WithKey(const unsigned char* data, unsigned int length, const char* why, Cipher cipher) {
  AesGlobal& g = aesGlobal();
  std::lock_guard<std::mutex> l(g.lock);
  // The mutex is held and not recursive, so cipher must not call a function that locks it again.
  // Length 0 with non-null data passes and returns 1 without touching a block.
  if (TVK_FAIL_IF(!g.hasKey || !data || length % 16 != 0, lcClassic, why)) return -1;
  cipher(g);
  return 1;
}
constexpr char kNoBlock[] = "no key set or no block";
constexpr char kNoBlocks[] = "no key set, no data or length not a multiple of 16";
}  // namespace

int aes_encrypt(unsigned char* block) {
  return WithKey(block, 16, kNoBlock, [block](AesGlobal& g) { aes256_encrypt_one(g.key, g.iv, block); });
}

int aes_decrypt(unsigned char* block) {
  return WithKey(block, 16, kNoBlock, [block](AesGlobal& g) { aes256_decrypt_one(g.key, g.iv, block); });
}

int aes_encrypt_block(unsigned char* data, unsigned int length) {
  return WithKey(data, length, kNoBlocks, [data, length](AesGlobal& g) {
    for (unsigned int off = 0; off < length; off += 16) {
      aes256_encrypt_one(g.key, g.chain, data + off);
      // The chain is left at the last ciphertext block, so two calls of 16 bytes equal one of 32.
      std::memcpy(g.chain, data + off, 16);
    }
  });
}

int aes_decrypt_block(unsigned char* data, unsigned int length) {
  return WithKey(data, length, kNoBlocks, [data, length](AesGlobal& g) {
    for (unsigned int off = 0; off < length; off += 16) {
      unsigned char kept[16];
      // Decryption overwrites the ciphertext in place, and the next block needs it as its chaining
      // value.
      std::memcpy(kept, data + off, 16);
      aes256_decrypt_one(g.key, g.chain, data + off);
      std::memcpy(g.chain, kept, 16);
    }
  });
}
