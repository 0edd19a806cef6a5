#pragma once
// The answer of a job that ran on another thread (a lane of the database
// worker): the value it returned or what it threw, handed to the asking
// thread's continuation. What the job threw is thrown again by value(),
// inside the continuation, where the asker reports failures as it always
// does.

#include <exception>
#include <optional>

template <typename Result>
class Answer
{
public:
    const Result &value() const
    {
        if (error_)
            std::rethrow_exception(error_);
        return *value_;
    }

    // Runs job(args...) and keeps its outcome; when it runs again, the
    // outcome of the last run stands.
    template <typename Job, typename... Args>
    void take(Job &job, Args &...args)
    {
        try {
            value_.emplace(job(args...));
            error_ = nullptr;
        } catch (...) {
            error_ = std::current_exception();
        }
    }

    // What the last run threw; null when it returned.
    std::exception_ptr failure() const { return error_; }

private:
    std::optional<Result> value_;
    std::exception_ptr error_;
};
