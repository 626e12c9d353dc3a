#include "commands.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void outputCommand(command output, std::FILE* out) {
    if (output.length <= 0) {
        return;
    }
    std::fwrite(output.command, 1, static_cast<std::size_t>(output.length), out);
}

void outputFormatted(std::FILE* out, const char* format, ...) {
    std::array<char, 256> dcTemp{};
    va_list args;
    va_start(args, format);
    std::vsnprintf(dcTemp.data(), dcTemp.size(), format, args);
    va_end(args);
    std::fwrite(dcTemp.data(), 1, std::strlen(dcTemp.data()), out);
}

namespace {

// The tear-off and label-top settings count half units of 8 dots around the
// neutral 20; the commands take the offset in dots. Above 20 the offset is
// formatted as it is, below 20 the template carries the minus sign and the
// magnitude is formatted. Computed in 64 bits so that no setting can overflow.
struct positionCommands {
    const char* above;  // template for a positive offset
    const char* below;  // template for the magnitude of a negative offset
    command neutral;    // the offset 0
};

constexpr positionCommands kTearoff{"~TA%.3lld", "~TA-%.3lld", btAdjustTearoff};
constexpr positionCommands kLabelTop{"^LT%lld", "^LT-%lld", btAdjustTop};

void outputPosition(const positionCommands& commands, int32_t setting, std::FILE* out) {
    if (setting == kPositionPrinterSetting) {
        return;
    }
    const long long position = setting;  // wide enough for any setting times 4
    if (position > 20) {
        outputFormatted(out, commands.above, (position - 20) * 4);
    } else if (position < 20) {
        outputFormatted(out, commands.below, (20 - position) * 4);
    } else {
        outputCommand(commands.neutral, out);
    }
}

// The print quantity with the pause behaviour: "after the job" pauses only
// after the job's last label; copies of one label print without a pause
// between them unless every label pauses.
void outputQuantity(int32_t pause, labelPrint print, std::FILE* out) {
    const bool bAfterJob = pause == 1 && print.bLastLabel;
    if (print.copies == 1) {
        outputCommand(bAfterJob ? btPause_AfterJob : pause == 2 ? btPause_AfterLabel : btPause_No,
                      out);
        return;
    }
    const char* format = bAfterJob ? btQuantity_AfterJob
                         : pause == 2 ? btQuantity_AfterLabel
                                      : btQuantity_No;
    outputFormatted(out, format, print.copies);
}

// A solid box over the whole graphic, printed in reverse mode, inverts it.
void outputInverseBox(int32_t lWidth, int32_t lHeight, std::FILE* out) {
    const int64_t width = static_cast<int64_t>(lWidth) * 8;
    outputCommand(btInverse[1], out);
    outputFormatted(out, "^FO%d,%d", 0, 0);
    outputFormatted(out, "^GB%lld,%lld,%lld", static_cast<long long>(width),
                    static_cast<long long>(lHeight), static_cast<long long>((width + 1) / 2));
    outputCommand(btFieldSeparate, out);
    outputCommand(btInverse[0], out);
}

}  // namespace

void jobSetup(settings_ settings, std::FILE* out) {
    outputCommand(btChangeCmmd, out);
    outputCommand(btStartFormat, out);
    outputPosition(kTearoff, settings.tearoffposition, out);
    outputCommand(btBackFeed[2], out);
    outputPosition(kLabelTop, settings.printposition, out);
    outputCommand(selectCommand(btPaperType, settings.pagetype), out);
    if (settings.printtype >= 0 && settings.printtype <= 1) {
        outputCommand(btThermal[static_cast<std::size_t>(settings.printtype)], out);
    }
    outputCommand(selectCommand(btRote180, settings.imagecontrol), out);
    outputCommand(selectCommand(btMirror, settings.mirror), out);
    outputCommand(btLabelHome, out);
    outputCommand(btResolution, out);
    if (settings.printspeed != 5) {
        outputCommand(selectCommand(btSpeed, settings.printspeed), out);
    }
    outputCommand(selectCommand(btDarkness, settings.density), out);
    if (settings.savesettings != 0) {
        outputCommand(btUpdateConfig, out);
    }
    outputCommand(btInverse[0], out);
    outputCommand(btInterFont, out);
    outputCommand(btEndFormat, out);
}

void endPage(settings_ settings, int32_t iPaperWidth, int32_t iPaperHeight, int32_t lWidth,
             int32_t lHeight, std::FILE* out, labelPrint print) {
    outputCommand(btStartFormat, out);
    outputCommand(selectCommand(btOperationMode, settings.outpagemode), out);
    outputFormatted(out, "^PW%d", iPaperWidth);
    outputFormatted(out, "^LL%d", iPaperHeight);
    outputCommand(btAdjustPosition, out);
    // The y of a typeset position is the field's bottom edge: the graphic,
    // lHeight rows tall, starts at the top of the label.
    outputFormatted(out, "^FT%d,%d", 0, lHeight);
    outputCommand(btMagnify, out);
    outputCommand(btFieldSeparate, out);
    if (settings.inverse == 1) {
        outputInverseBox(lWidth, lHeight, out);
    }
    outputQuantity(settings.pause, print, out);
    outputCommand(btEndFormat, out);

    outputCommand(btStartFormat, out);
    outputCommand(btDelete, out);
    outputCommand(btFieldSeparate, out);
    outputCommand(btEndFormat, out);
}
