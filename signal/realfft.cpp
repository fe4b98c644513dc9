#include "signal/realfft.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>

namespace {

std::mutex &plannerMutex()
{
    static std::mutex mutex;
    return mutex;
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
    // FFTW_ESTIMATE plans at once, without trial runs: the same plan, hence bit-identical
    // results, on every run.
    m_plan = fftwf_plan_dft_r2c_1d(
        m_length, m_input, reinterpret_cast<fftwf_complex *>(m_output), FFTW_ESTIMATE);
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
