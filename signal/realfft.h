#pragma once

#include <complex>
#include <memory>

// Single-precision real-to-complex discrete Fourier transform of one fixed length, on FFTW.
// Owns its aligned buffers; every object of one length runs the same plan, made once while any
// object of that length exists (FFTW runs one plan on several buffers at a time, so objects of
// one length may execute on different threads at once). FFTW's planner is not thread-safe: every
// plan is made and destroyed under one process-wide lock, so objects may be created and
// destroyed on any thread; one object is used by one thread at a time. The plan does not depend
// on what else the process planned or loaded (FFTW's wisdom): one length gives bit-identical
// results in every process. Whoever else plans with FFTW in the process must not do so while an
// object is being created.
class RealFft
{
public:
    // length > 0; X_k = sum_j x_j e^(-2 pi i k j / length) for k = 0 .. length / 2.
    explicit RealFft(int length);
    ~RealFft();
    RealFft(const RealFft &) = delete;
    RealFft &operator=(const RealFft &) = delete;

    int length() const { return m_length; }
    // The length values to transform; write them, then call execute().
    float *input() { return m_input; }
    void execute();
    // length / 2 + 1 values, valid after execute().
    const std::complex<float> *output() const { return m_output; }

    // How many plans the process has made for objects of this class (for tests: objects of one
    // length made while another one lives add none).
    static int plansMade();

    struct Plan; // one FFTW plan, shared by the objects of its length

private:
    int m_length = 0;
    float *m_input = nullptr;
    std::complex<float> *m_output = nullptr;
    std::shared_ptr<Plan> m_plan;
};
