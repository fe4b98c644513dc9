#include "signal/realfft.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

struct RealFft::Plan
{
    fftwf_plan plan = nullptr;
};

namespace {

std::mutex &plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The plans in use by length; guarded by the planner lock. An entry whose plan has gone is
// replaced by the next object of that length.
std::map<int, std::weak_ptr<RealFft::Plan>> &plansInUse()
{
    static std::map<int, std::weak_ptr<RealFft::Plan>> plans;
    return plans;
}

std::atomic<int> g_plansMade {0};

// FFTW's planner reuses what was planned before in this process (its wisdom, also what a
// program loads): an ESTIMATE plan asked for after a MEASURE plan can take the measured one, a
// different transform with different rounding. The plan is therefore made with the stored wisdom
// put aside, and the wisdom is then put back as it was. Putting it aside costs milliseconds, which
// is why a plan is made once per length and shared. Call with the planner lock held.
fftwf_plan planOnItsOwn(int length, float *input, std::complex<float> *output)
{
    char *stored = fftwf_export_wisdom_to_string();
    fftwf_forget_wisdom();
    // FFTW_ESTIMATE plans at once, without trial runs, and without wisdom it takes the same
    // plan on every run: bit-identical results, whatever else the process planned.
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(
        length, input, reinterpret_cast<fftwf_complex *>(output), FFTW_ESTIMATE);
    fftwf_forget_wisdom();
    if (stored) {
        fftwf_import_wisdom_from_string(stored);
        std::free(stored);
    }
    ++g_plansMade;
    return plan;
}

} // namespace

RealFft::RealFft(int length)
    : m_length(std::max(length, 1))
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    // Every buffer comes from FFTW's allocator, so all have the alignment the shared plan was
    // made for (a plan runs on other buffers only when their alignment is the same).
    m_input = fftwf_alloc_real(size_t(m_length));
    m_output
        = reinterpret_cast<std::complex<float> *>(fftwf_alloc_complex(size_t(m_length / 2 + 1)));
    std::fill(m_input, m_input + m_length, 0.0f);
    std::weak_ptr<Plan> &entry = plansInUse()[m_length];
    m_plan = entry.lock();
    if (m_plan)
        return;
    const int planLength = m_length;
    m_plan = std::shared_ptr<Plan>(new Plan, [planLength](Plan *plan) {
        std::lock_guard<std::mutex> guard(plannerMutex());
        if (plan->plan)
            fftwf_destroy_plan(plan->plan);
        // A newer plan of the same length may have taken the entry meanwhile.
        const auto it = plansInUse().find(planLength);
        if (it != plansInUse().end() && it->second.expired())
            plansInUse().erase(it);
        delete plan;
    });
    m_plan->plan = planOnItsOwn(m_length, m_input, m_output);
    entry = m_plan;
}

RealFft::~RealFft()
{
    m_plan.reset(); // the last object of its length destroys the plan, under the planner lock
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_free(m_output);
    fftwf_free(m_input);
}

void RealFft::execute()
{
    if (m_plan->plan)
        fftwf_execute_dft_r2c(m_plan->plan, m_input, reinterpret_cast<fftwf_complex *>(m_output));
}

int RealFft::plansMade()
{
    return g_plansMade.load();
}
