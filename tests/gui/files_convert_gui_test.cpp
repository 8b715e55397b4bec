// The convert dialog in the running program: the WebAssembly engines load from the embedded
// assets in the real web view, the result goes through the real commands, and a file that is
// already there is never written over.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "gui_app.h"
#include "support/temp_dir.h"

namespace diver::gui_test {
namespace {

using nlohmann::json;

// Low byte first, as BMP and WAV both want it: 0x2000 becomes 00 20. The string must already reach
// past `at + 1`, since nothing here makes it grow.
void put_u16(std::string& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<char>(value & 0xff);
  out[at + 1] = static_cast<char>(value >> 8);
}

// Same byte order over four bytes, lowest first: 54 becomes 36 00 00 00.
void put_u32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// An uncompressed 24-bit BMP with a colour ramp.
std::string bmp(std::uint32_t width, std::uint32_t height) {
  // BMP rows are padded to a multiple of four bytes. A width of 24 gives 72 and needs no padding;
  // a width of 5 gives 15, rounded up to 16.
  const std::uint32_t row = (width * 3 + 3) / 4 * 4;
  // 54 is the 14-byte file header plus the 40-byte info header. Fields not set below stay zero,
  // which for the compression field means uncompressed. For 24 by 16 pixels the whole is 54 + 72 *
  // 16 = 1206 bytes.
  std::string out(54 + row * height, '\0');
  out[0] = 'B';
  out[1] = 'M';
  put_u32(out, 2, static_cast<std::uint32_t>(out.size()));
  put_u32(out, 10, 54);
  put_u32(out, 14, 40);
  put_u32(out, 18, width);
  put_u32(out, 22, height);
  put_u16(out, 26, 1);
  put_u16(out, 28, 24);
  put_u32(out, 34, row * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // With a positive height the rows are stored bottom up, so y = 0 is the lowest line of the
      // picture. The three bytes of a pixel are blue, green and red.
      const std::size_t at = 54 + y * row + x * 3;
      // Dividing by the width keeps the ramp below 255, so it fits a byte: at width 24 the last
      // column gets 23 * 255 / 24 = 244.
      out[at] = static_cast<char>(x * 255 / width);
      out[at + 1] = static_cast<char>(y * 255 / height);
      out[at + 2] = static_cast<char>(128);
    }
  return out;
}

// A mono 16-bit PCM WAV of half a second of a square wave at 8 kHz.
std::string wav() {
  const std::uint32_t samples = 4000;
  std::string out(44 + samples * 2, '\0');
  out.replace(0, 4, "RIFF");
  // The RIFF size leaves out the first eight bytes of the file: 8044 in all, 8036 here.
  put_u32(out, 4, 36 + samples * 2);
  out.replace(8, 8, "WAVEfmt ");
  put_u32(out, 16, 16);
  put_u16(out, 20, 1);
  put_u16(out, 22, 1);
  put_u32(out, 24, 8000);
  // Bytes per second, which must agree with the fields around it: 8000 samples of one channel at
  // two bytes each.
  put_u32(out, 28, 16000);
  put_u16(out, 32, 2);
  put_u16(out, 34, 16);
  out.replace(36, 4, "data");
  put_u32(out, 40, samples * 2);
  // Nine samples high, then nine low, make a period of 18 samples, about 444 Hz at this rate. Read
  // as signed 16-bit values the two levels are 8192 and -8192.
  for (std::uint32_t i = 0; i < samples; ++i)
    put_u16(out, 44 + i * 2, static_cast<std::uint16_t>((i / 9) % 2 == 0 ? 0x2000 : 0xe000));
  return out;
}

// What the dialog shows: "done", "error: …" or "" while it is still busy.
constexpr const char* kDialogState = R"(
    const dialog = document.querySelector('[role=dialog]');
    if (dialog === null) return 'none';
    const error = dialog.querySelector('[role=alert]');
    if (error !== null) return 'error: ' + error.textContent;
    if (dialog.textContent.includes('Konvertierung abgeschlossen')) return 'done';
    if (dialog.textContent.includes('keine Konvertierung verfügbar')) return 'no formats';
    if (dialog.querySelector('select') !== null && !dialog.textContent.includes('Wird konvertiert'))
      return 'formats';
    return '';)";

// Opens the item menu of `name`, picks "Konvertieren…" and waits for the target formats.
bool open_convert_dialog(WebKitWebView* view, const std::string& name) {
  // The name is dumped as JSON so that it arrives quoted and escaped in the attribute selector.
  // The click position lies 8 pixels inside the item's corner.
  const json opened = js(view, fmt::format(R"(
      const item = document.querySelector('.file-view .item[aria-label={}]');
      if (item === null) return 'no item';
      const box = item.getBoundingClientRect();
      item.dispatchEvent(new MouseEvent('contextmenu', {{
          bubbles: true, cancelable: true, button: 2, clientX: box.x + 8, clientY: box.y + 8}}));
      return 'ok';)",
                                           json(name).dump()));
  EXPECT_EQ(opened, "ok");
  // Finding and clicking happen in one script, so the entry cannot vanish in between; the first
  // click ends the wait.
  const bool menu = spin_until([&] {
    return run_js(view, R"(
        const entry = [...document.querySelectorAll('[role=menuitem]')]
            .find((item) => item.textContent === 'Konvertieren…');
        if (entry === undefined) return false;
        entry.click();
        return true;)")
               .value_or(json()) == true;
  });
  if (!menu) {
    ADD_FAILURE() << "the item menu did not offer Konvertieren…";
    return false;
  }
  std::string state;
  // The first open loads both engines and reads ffmpeg's format list.
  const bool ready = spin_until(
      [&] {
        state = run_js(view, kDialogState).value_or(json("")).get<std::string>();
        return state == "formats" || state == "no formats" || state.starts_with("error");
      },
      std::chrono::minutes(4));
  EXPECT_EQ(state, "formats") << js(view, "return window.__consoleErrors ?? [];").dump();
  return ready && state == "formats";
}

// Chooses the target with `extension`, converts and waits for the end; answers the dialog's
// state and the name it saved as.
std::pair<std::string, std::string> convert_to(WebKitWebView* view, const std::string& extension) {
  // The prototype's setter goes past any `value` property a page library may have put on the
  // element itself, which could otherwise hide the change from it. The event then announces the
  // new value.
  const json chosen = js(view, fmt::format(R"(
      const select = document.querySelector('[role=dialog] select');
      if (![...select.options].some((option) => option.value === {0})) return 'not offered';
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, {0});
      select.dispatchEvent(new Event('change', {{bubbles: true}}));
      return 'ok';)",
                                           json(extension).dump()));
  EXPECT_EQ(chosen, "ok");
  // Clicks only once the button is enabled and the select still shows the wanted format. The
  // result is not checked here: without a click the state never becomes "done", and the caller's
  // comparison fails.
  spin_until([&] {
    return run_js(view, R"(
        const button = [...document.querySelectorAll('[role=dialog] button')]
            .find((b) => b.textContent === 'Konvertieren');
        if (button === undefined || button.disabled) return false;
        if (document.querySelector('[role=dialog] select').value !== )" +
                            json(extension).dump() + R"() return false;
        button.click();
        return true;)")
               .value_or(json()) == true;
  });
  std::string state;
  spin_until(
      [&] {
        state = run_js(view, kDialogState).value_or(json("")).get<std::string>();
        return state == "done" || state.starts_with("error");
      },
      std::chrono::minutes(4));
  // Must be read before the dialog is closed, as the line goes with it.
  const json saved = js(view, R"(
      const line = [...document.querySelectorAll('[role=dialog] span')]
          .find((span) => span.textContent.startsWith('Gespeichert als'));
      return line === undefined ? '' : line.textContent;)");
  js(view, R"(
      const close = [...document.querySelectorAll('[role=dialog] button')]
          .find((b) => b.textContent === 'Schliessen');
      if (close !== undefined) close.click();
      return null;)");
  // Waits until the dialog is gone; otherwise the next opening could take the old one's state for
  // its own.
  spin_until([&] { return run_js(view, kDialogState).value_or(json()) == "none"; });
  return {state, saved.is_string() ? saved.get<std::string>() : ""};
}

TEST(FilesConvert, ConvertsAnImageBesideItAndNeverReplacesAFile) {
  clear_program_folders();
  const std::filesystem::path folder = test_home() / "Konvertieren";
  // Leftovers from an earlier run would shift the numbers in the expected names.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string source = bmp(24, 16);
  const std::string existing = "an older Bild.png the user keeps";
  // The extra dot matters: the expected names keep only "Bild", so the target would be Bild.png,
  // which is taken, and the result becomes "Bild (1).png".
  diver::testing::write_file(folder / "Bild.neu.bmp", source);
  diver::testing::write_file(folder / "Bild.png", existing);
  const std::string sound = wav();
  diver::testing::write_file(folder / "Ton.wav", sound);

  const std::string instance = fmt::format("diver-files-convert-test-{}", ::getpid());
  // The 3 matches the three files written above. An ASSERT inside the lambda leaves only the
  // lambda, so the file checks after it still run.
  drive_file_manager(instance, folder, 3, [&](WebKitWebView* view) {
    // What the page logs as an error tells why an engine did not start.
    js(view, R"(
            window.__consoleErrors = [];
            const error = console.error;
            console.error = (...parts) => {
              window.__consoleErrors.push(parts.map((part) => String(part?.stack ?? part)).join(' '));
              error(...parts);
            };
            return null;)");
    ASSERT_TRUE(open_convert_dialog(view, "Bild.neu.bmp"));
    auto [state, saved] = convert_to(view, "png");
    EXPECT_EQ(state, "done");
    EXPECT_EQ(saved, "Gespeichert als „Bild (1).png“");

    // Once more: the next free name, and still nothing written over.
    ASSERT_TRUE(open_convert_dialog(view, "Bild.neu.bmp"));
    std::tie(state, saved) = convert_to(view, "png");
    EXPECT_EQ(state, "done");
    EXPECT_EQ(saved, "Gespeichert als „Bild (2).png“");

    // A sound goes through ffmpeg, whose worker and core script come from the page's assets.
    ASSERT_TRUE(open_convert_dialog(view, "Ton.wav"));
    std::tie(state, saved) = convert_to(view, "mp3");
    EXPECT_EQ(state, "done");
    EXPECT_EQ(saved, "Gespeichert als „Ton.mp3“");
  });

  // The file in the way and both sources must be unchanged byte for byte.
  EXPECT_EQ(diver::testing::read_file(folder / "Bild.png"), existing);
  EXPECT_EQ(diver::testing::read_file(folder / "Bild.neu.bmp"), source);
  EXPECT_EQ(diver::testing::read_file(folder / "Ton.wav"), sound);
  const std::string mp3 = diver::testing::read_file(folder / "Ton.mp3");
  ASSERT_GE(mp3.size(), 3U);
  // An MP3 starts with an ID3 tag or directly with a frame, whose first eleven bits are set: 0xff,
  // then the top three bits of the next byte. The casts are needed because a signed char 0xff
  // would compare as -1.
  EXPECT_TRUE(mp3.starts_with("ID3") || (static_cast<unsigned char>(mp3[0]) == 0xff &&
                                         (static_cast<unsigned char>(mp3[1]) & 0xe0) == 0xe0))
      << "Ton.mp3 holds " << mp3.size() << " bytes";
  for (const char* name : {"Bild (1).png", "Bild (2).png"}) {
    const std::string png = diver::testing::read_file(folder / name);
    // The full eight-byte PNG signature, so a file that merely bears the name does not pass.
    EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"))
        << name << " holds " << png.size() << " bytes";
  }
}

}  // namespace
}  // namespace diver::gui_test
