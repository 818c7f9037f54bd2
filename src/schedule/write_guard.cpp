#include "write_guard.h"

#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/free_space.h"

#include <algorithm>
#include <limits>
#include <string>

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kReadEveryBytes = kMiB;
constexpr int64_t kReadEveryMs = 1000;
constexpr int64_t kMostBytes = std::numeric_limits<int64_t>::max();

// a × b, or the largest value when that does not fit.
int64_t SaturatedProduct(int64_t a, int64_t b)
{
    return b != 0 && a > kMostBytes / b ? kMostBytes : a * b;
}

}  // namespace

WriteGuard::WriteGuard(const RecordingFile& file, int64_t seconds, IClock& clock, DiagnosticSink& sink)
    : m_fd(file.fd),
      m_limits(file.limits),
      m_min_free(SaturatedProduct(std::max<int64_t>(file.limits.min_free_mb, 0), kMiB)),
      m_clock(&clock),
      m_sink(&sink)
{
    if (seconds > 0 && file.limits.max_kbit_per_s > 0) {
        m_most = SaturatedProduct(seconds, SaturatedProduct(file.limits.max_kbit_per_s, 1000 / 8));
    }
}

bool WriteGuard::Allow(size_t n)
{
    if (Ended() || n == 0) {
        return !Ended();
    }
    const int64_t bytes = static_cast<int64_t>(n);
    if (m_most >= 0 && bytes > m_most - m_allowed) {
        EndWith(End::kBound);
        return false;
    }
    if (DiskNearlyFull()) {
        EndWith(End::kDiskNearlyFull);
        return false;
    }
    m_allowed += bytes;
    m_unread += bytes;
    return true;
}

bool WriteGuard::DiskNearlyFull()
{
    if (m_min_free == 0) {
        return false;
    }
    const int64_t now = m_clock->BootTimeMs();
    if (m_read_ms >= 0 && m_unread < kReadEveryBytes && now - m_read_ms < kReadEveryMs) {
        return false;
    }
    m_read_ms = now;
    m_unread = 0;
    m_free = m_limits.free_space ? m_limits.free_space(m_fd) : FreeSpaceOf(m_fd);
    return m_free >= 0 && m_free < m_min_free;
}

void WriteGuard::EndWith(End end)
{
    m_end = end;
    Diagnose(*m_sink, end == End::kDiskNearlyFull ? DiagnosticKind::kError : DiagnosticKind::kProgress, "%s",
             Text().c_str());
}

std::string WriteGuard::Text() const
{
    if (m_end == End::kDiskNearlyFull) {
        return "the disk is nearly full (" + std::to_string(m_free / kMiB) + " MB left)";
    }
    return "the rest left out: more than " + std::to_string(m_limits.max_kbit_per_s) + " kbit/s";
}

void WriteGuard::Tell(RecordingFacts* facts) const
{
    switch (m_end) {
    case End::kNone:
        break;
    case End::kDiskNearlyFull:
        facts->failure = Text();
        break;
    case End::kBound:
        facts->failure.clear();
        facts->notes += (facts->notes.empty() ? "" : "; ") + Text();
        break;
    }
}
