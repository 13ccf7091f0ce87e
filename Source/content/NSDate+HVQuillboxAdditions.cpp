#include "NSDate+HVQuillboxAdditions.h"

#include <memory>
#include <string_view>
#include <unicode/calendar.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace HVQuillboxAdditions {

namespace {

std::unique_ptr<icu::SimpleDateFormat> makeFormatter(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString(pattern, -1, US_INV), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    formatter->adoptTimeZone(icu::TimeZone::createDefault());
    formatter->setLenient(false);
    return formatter;
}

// The number of characters of the year as written ("d MMM yyyy ...", after
// the weekday when there is one).
std::size_t writtenYearLength(std::string_view text) {
    if (const auto comma = text.find(','); comma != std::string_view::npos) {
        text.remove_prefix(comma + 1);
    }
    int token = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t') {
            ++at;
        }
        if (at > start && token++ == 2) {
            return at - start;
        }
    }
    return 0;
}

} // namespace

std::optional<foundation::TimeInterval>
dateFromMailHeaderString_Quillbox(const std::optional<std::string>& header) {
    if (!header) {
        return std::nullopt;
    }
    std::string text = *header;
    if (const auto comment = text.find(" ("); comment != std::string::npos) {
        text.resize(comment);
    }
    // Formatters are costly to set up and not safe to share between threads.
    thread_local const auto withWeekday = makeFormatter("EEE, d MMM yyyy HH:mm:ss ZZZ");
    thread_local const auto withoutWeekday = makeFormatter("d MMM yyyy HH:mm:ss ZZZ");
    const auto& formatter = text.find(',') != std::string::npos ? withWeekday : withoutWeekday;
    if (!formatter) {
        return std::nullopt;
    }
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    icu::ParsePosition position(0);
    std::unique_ptr<icu::Calendar> calendar(formatter->getCalendar()->clone());
    calendar->clear();
    formatter->parse(input, *calendar, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Old mailers write two-digit years; read them as mail does (00-49 are
    // 20xx, 50-99 are 19xx) rather than as the first century. A year written
    // with four digits ("0099") is taken as written.
    if (const int32_t year = calendar->get(UCAL_YEAR, status);
        U_SUCCESS(status) && year < 100 && writtenYearLength(text) <= 2) {
        calendar->set(UCAL_YEAR, year + (year < 50 ? 2000 : 1900));
    }
    const UDate date = calendar->getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return date / 1000.0;
}

} // namespace HVQuillboxAdditions
