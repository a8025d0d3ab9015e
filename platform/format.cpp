#include "platform/format.h"

#include <cctype>

#include "platform/exception.h"
#include "platform/sysutils.h"
#include "platform/text.h"

namespace kv {

namespace {

class Formatter {
 public:
  Formatter(std::string_view format, const TVarRec* args, size_t count)
      : FFormat(format), FArgs(args), FCount(count) {}

  std::string Run() {
    std::string out;
    size_t i = 0;
    while (i < FFormat.size()) {
      const size_t pct = FFormat.find('%', i);
      if (pct == std::string_view::npos) {
        out.append(FFormat.substr(i));
        break;
      }
      out.append(FFormat.substr(i, pct - i));
      i = pct + 1;
      if (i < FFormat.size() && FFormat[i] == '%') {
        out += '%';
        ++i;
        continue;
      }
      Specifier(out, i);
    }
    return out;
  }

 private:
  [[noreturn]] void Invalid() const {
    throw EConvertError("Format '" + std::string(FFormat) + "' invalid or incompatible with argument");
  }
  [[noreturn]] void Missing() const {
    throw EConvertError("No argument for format '" + std::string(FFormat) + "'");
  }

  const TVarRec& NextArg() {
    if (FNext >= FCount) Missing();
    return FArgs[FNext++];
  }

  // A number, or "*" taking the next integer argument; -1 when absent.
  int Number(size_t& i) {
    if (i < FFormat.size() && FFormat[i] == '*') {
      ++i;
      const TVarRec& a = NextArg();
      if (a.Kind() != TVarRec::vkInteger && a.Kind() != TVarRec::vkInt64) Invalid();
      return static_cast<int>(a.Int());
    }
    if (i >= FFormat.size() || !std::isdigit(static_cast<unsigned char>(FFormat[i]))) return -1;
    int64_t v = 0;
    while (i < FFormat.size() && std::isdigit(static_cast<unsigned char>(FFormat[i]))) {
      v = v * 10 + (FFormat[i] - '0');
      if (v > 100000) Invalid();
      ++i;
    }
    return static_cast<int>(v);
  }

  void Specifier(std::string& out, size_t& i) {
    // Index, then width: "%1:s" or "%-15s" or "%*.*f".
    int n = Number(i);
    if (i < FFormat.size() && FFormat[i] == ':') {
      if (n < 0) n = 0;
      FNext = static_cast<size_t>(n);
      ++i;
      n = -2;  // index consumed
    }
    bool left = false;
    if (i < FFormat.size() && FFormat[i] == '-') {
      left = true;
      ++i;
    }
    int width = (n >= 0) ? n : Number(i);
    if (width < 0) width = 0;
    int prec = -1;
    if (i < FFormat.size() && FFormat[i] == '.') {
      ++i;
      prec = Number(i);
      if (prec < 0) prec = 0;
    }
    if (i >= FFormat.size()) Invalid();
    const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(FFormat[i++])));
    const TVarRec& a = NextArg();
    std::string text;
    const bool isInt = a.Kind() == TVarRec::vkInteger || a.Kind() == TVarRec::vkInt64 ||
                       a.Kind() == TVarRec::vkUInt64;
    switch (type) {
      case 'd':
      case 'u': {
        if (!isInt) Invalid();
        bool neg = false;
        uint64_t mag;
        if (type == 'u' && a.Kind() == TVarRec::vkInteger)
          mag = static_cast<uint32_t>(a.Int());
        else if (type == 'u' || a.Kind() == TVarRec::vkUInt64)
          mag = static_cast<uint64_t>(a.Int());
        else {
          neg = a.Int() < 0;
          mag = neg ? 0 - static_cast<uint64_t>(a.Int()) : static_cast<uint64_t>(a.Int());
        }
        std::string digits = std::to_string(mag);
        while (prec > 0 && static_cast<int>(digits.size()) < prec) digits.insert(digits.begin(), '0');
        text = (neg ? "-" : "") + digits;
        break;
      }
      case 'x': {
        if (!isInt) Invalid();
        const uint64_t v = a.Kind() == TVarRec::vkInteger ? static_cast<uint32_t>(a.Int())
                                                          : static_cast<uint64_t>(a.Int());
        text = IntToHex(v, prec > 0 ? prec : 0);
        break;
      }
      case 'p':
        if (a.Kind() != TVarRec::vkPointer) Invalid();
        text = IntToHex(static_cast<uint64_t>(a.Int()), 16);
        break;
      case 's':
        if (a.Kind() != TVarRec::vkString) Invalid();
        text = prec >= 0 ? Utf8Left(a.Text(), static_cast<size_t>(prec)) : a.Text();
        break;
      case 'e':
        if (a.Kind() != TVarRec::vkExtended) Invalid();
        text = FloatToStrF(a.Float(), ffExponent, prec >= 0 ? prec : 15, 3);
        break;
      case 'f':
        if (a.Kind() != TVarRec::vkExtended) Invalid();
        text = FloatToStrF(a.Float(), ffFixed, 18, prec >= 0 ? prec : 2);
        break;
      case 'g':
        if (a.Kind() != TVarRec::vkExtended) Invalid();
        text = FloatToStrF(a.Float(), ffGeneral, prec >= 0 ? prec : 15, 3);
        break;
      case 'n':
        if (a.Kind() != TVarRec::vkExtended) Invalid();
        text = FloatToStrF(a.Float(), ffNumber, 18, prec >= 0 ? prec : 2);
        break;
      case 'm': {
        if (a.Kind() != TVarRec::vkExtended) Invalid();
        const std::string num = FloatToStrF(std::abs(a.Float()), ffNumber, 18, prec >= 0 ? prec : 2);
        text = (a.Float() < 0 ? "-$ " : "$ ") + num;
        break;
      }
      default:
        Invalid();
    }
    const size_t len = Utf8Length(text);
    if (static_cast<size_t>(width) > len) {
      const std::string pad(static_cast<size_t>(width) - len, ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }

  std::string_view FFormat;
  const TVarRec* FArgs;
  size_t FCount;
  size_t FNext = 0;
};

}  // namespace

std::string Format(std::string_view format, std::initializer_list<TVarRec> args) {
  return Formatter(format, args.begin(), args.size()).Run();
}

std::string Format(std::string_view format, const std::vector<TVarRec>& args) {
  return Formatter(format, args.data(), args.size()).Run();
}

}  // namespace kv
