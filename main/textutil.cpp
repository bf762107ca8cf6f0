#include "main/textutil.h"

Text PadText(const Text& text, int width, Align align) {
  if (width <= 0) return Text();
  if (text.size() >= width) return text.first(width);
  Text pad = Text::Repeat(' ', static_cast<size_t>(width - text.size()));
  return align == Align::Left ? text + pad : pad + text;
}

Text FileNamePart(const Text& path) {
  int slash = path.rfind('\\');
  return slash < 0 ? path : path.sub(slash + 1, path.size());
}

Text TwoDigits(int n) {
  Text t = NumText(n);
  return t.size() == 1 ? Text("0") + t : t;
}

Text DateText(const DosDateTime& t) {
  // The year's last two digits: the third and fourth characters of its four-digit text.
  Text year = NumText(t.year);
  return TwoDigits(t.month) + "-" + TwoDigits(t.day) + "-" + year.sub(2, 2);
}

Text TimeText(const DosDateTime& t) {
  return TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

Text UploadKind(const Text& uploadPath) {
  int n = uploadPath.size();
  return n <= 3 ? uploadPath : uploadPath.sub(n - 3, 3);
}
