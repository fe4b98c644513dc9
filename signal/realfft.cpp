#include "signal/realfft.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex &plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// FFTW's planner reuses what was planned before in this process (its wisdom, also what a
// program loads): an ESTIMATE plan asked for after a MEASURE plan can take the measured one, a
// different transform with different rounding. The plan is therefore made with the stored wisdom
// put aside, and the wisdom is then put back as it was. Call with the planner lock held.
fftwf_plan planOnItsOwn(int length, float *input, std::complex<float> *output)
{
    char *stored = fftwf_export_wisdom_to_string();
    fftwf_forget_wisdom();
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(
        length, input, reinterpret_cast<fftwf_complex *>(output), FFTW_ESTIMATE);
    fftwf_forget_wisdom();
    if (stored) {
        fftwf_import_wisdom_from_string(stored);
        std::free(stored);
    }
    return plan;
}

} // namespace

RealFft::RealFft(int length)
    : m_length(std::max(length, 1))
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    m_input = fftwf_alloc_real(size_t(m_length));
    m_output
        = reinterpret_cast<std::complex<float> *>(fftwf_alloc_complex(size_t(m_length / 2 + 1)));
    std::fill(m_input, m_input + m_length, 0.0f);
    // FFTW_ESTIMATE plans at once, without trial runs, and without wisdom it takes the same
    // plan on every run: bit-identical results, whatever else the process planned.
    m_plan = planOnItsOwn(m_length, m_input, m_output);
}

RealFft::~RealFft()
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    if (m_plan)
        fftwf_destroy_plan(static_cast<fftwf_plan>(m_plan));
    fftwf_free(m_output);
    fftwf_free(m_input);
}

void RealFft::execute()
{
    fftwf_execute(static_cast<fftwf_plan>(m_plan));
}
