#pragma once
// AES-256 block cipher (FIPS-197, 14 rounds), tables computed at run time.
// The key and the initial chaining block are configuration values shared with the device firmware;
// nothing here holds a built-in key. Without a configured key every operation refuses with -1.

// Process-wide key and chaining block (guarded by a lock). key: 32 bytes, iv: 16 bytes.
bool aes_set_key(const unsigned char* key, const unsigned char* iv);
void aes_clear_key();
bool aes_has_key();

// One block in place: block := Encrypt(block XOR iv); the chaining block does not advance. 1 or -1.
int aes_encrypt(unsigned char* block);
// One block in place: block := Decrypt(block) XOR iv. 1 or -1.
int aes_decrypt(unsigned char* block);
// CBC over length bytes (a multiple of 16) in place; the chaining block carries over between calls.
int aes_encrypt_block(unsigned char* data, unsigned int length);
int aes_decrypt_block(unsigned char* data, unsigned int length);

// Stateless single-block forms with an explicit key (32 bytes) and chaining block (16 bytes).
void aes256_encrypt_one(const unsigned char* key, const unsigned char* iv, unsigned char* block);
void aes256_decrypt_one(const unsigned char* key, const unsigned char* iv, unsigned char* block);
