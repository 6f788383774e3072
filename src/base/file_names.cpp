#include "file_names.h"

#include <QTextCodec>
#include <mutex>

namespace file_names {
namespace {

constexpr ushort kEscapeBase = 0xDC00;  // byte b (0x80..0xFF) travels as U+DC00 + b

// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot lead one.
int SequenceLength(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether byte `k` (1-based) of a sequence led by `lead` may be `b` (no overlong form, no surrogate, no code
// point above U+10FFFF).
bool ContinuationOk(uint8_t lead, int k, uint8_t b) {
  if ((b & 0xC0) != 0x80) return false;
  if (k != 1) return true;
  if (lead == 0xE0) return b >= 0xA0;
  if (lead == 0xED) return b <= 0x9F;
  if (lead == 0xF0) return b >= 0x90;
  if (lead == 0xF4) return b <= 0x8F;
  return true;
}

void AppendCodePoint(QString& out, uint cp) {
  if (cp >= 0x10000) {
    out += QChar(QChar::highSurrogate(cp));
    out += QChar(QChar::lowSurrogate(cp));
  } else {
    out += QChar(ushort(cp));
  }
}

void AppendUtf8(QByteArray& out, uint cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Decodes `n` bytes. With `pending` (a streaming decoder's state) a valid sequence cut off at the end waits
// there for the next call instead of being escaped.
QString Decode(const uint8_t* p, int n, QByteArray* pending) {
  QString out;
  out.reserve(n);
  int i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      out += QChar(ushort(b));
      ++i;
      continue;
    }
    const int len = SequenceLength(b);
    int k = 1;
    while (len > 0 && k < len && i + k < n && ContinuationOk(b, k, p[i + k])) ++k;
    if (len > 0 && k == len) {
      uint cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (int j = 1; j < len; ++j) cp = (cp << 6) | (p[i + j] & 0x3F);
      AppendCodePoint(out, cp);
      i += len;
    } else if (len > 0 && i + k == n && pending) {
      *pending = QByteArray(reinterpret_cast<const char*>(p + i), n - i);  // a sequence cut by the chunk
      return out;
    } else {
      out += QChar(ushort(kEscapeBase + b));
      ++i;
    }
  }
  return out;
}

QByteArray Encode(const QChar* c, int n, QChar* pending_high) {
  QByteArray out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    const ushort u = c[i].unicode();
    if (QChar::isHighSurrogate(u)) {
      if (i + 1 < n && QChar::isLowSurrogate(c[i + 1].unicode())) {
        AppendUtf8(out, QChar::surrogateToUcs4(u, c[i + 1].unicode()));
        ++i;
      } else if (i + 1 == n && pending_high) {
        *pending_high = c[i];
      } else {
        out += '?';
      }
    } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
      out += char(u - kEscapeBase);
    } else if (QChar::isLowSurrogate(u)) {
      out += '?';
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

class ByteSafeUtf8Codec : public QTextCodec {
 public:
  QByteArray name() const override { return QByteArrayLiteral("UTF-8 (file-system bytes)"); }
  int mibEnum() const override { return 0x7FF1; }

 protected:
  QString convertToUnicode(const char* in, int length, ConverterState* state) const override {
    QByteArray data(in, length);
    QByteArray carried;
    if (state && state->remainingChars > 0) {
      for (int i = 0; i < state->remainingChars && i < 3; ++i) carried += char(state->state_data[i]);
      data.prepend(carried);
      state->remainingChars = 0;
    }
    QByteArray pending;
    const QString out =
        Decode(reinterpret_cast<const uint8_t*>(data.constData()), data.size(), state ? &pending : nullptr);
    if (state) {
      state->remainingChars = pending.size();
      for (int i = 0; i < pending.size() && i < 3; ++i) state->state_data[i] = uint8_t(pending[i]);
    }
    return out;
  }
  QByteArray convertFromUnicode(const QChar* in, int length, ConverterState* state) const override {
    QString data;
    if (state && state->remainingChars > 0) {
      data += QChar(ushort(state->state_data[0]));
      state->remainingChars = 0;
    }
    data.append(in, length);
    QChar high;
    const QByteArray out = Encode(data.constData(), data.size(), state ? &high : nullptr);
    if (state && !high.isNull()) {
      state->remainingChars = 1;
      state->state_data[0] = high.unicode();
    }
    return out;
  }
};

}  // namespace

QString DecodeBytes(const QByteArray& bytes) {
  return Decode(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(), nullptr);
}

QByteArray EncodeBytes(const QString& text) { return Encode(text.constData(), text.size(), nullptr); }

bool InstallByteSafeLocaleCodec() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    QTextCodec* current = QTextCodec::codecForLocale();
    if (current && current->mibEnum() != 106) return;  // another encoding: its own codec is kept
    // Qt keeps every codec made for the life of the process (the constructor registers it).
    QTextCodec::setCodecForLocale(new ByteSafeUtf8Codec);
    installed = true;
  });
  return installed;
}

}  // namespace file_names
