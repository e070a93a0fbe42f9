// The process time zone set for a test's scope.
#ifndef QEL_TESTS_SUPPORT_SCOPED_TZ_H
#define QEL_TESTS_SUPPORT_SCOPED_TZ_H

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

// Sets TZ (or removes it for null) for a scope and puts the old value back.
class scoped_tz {
public:
    explicit scoped_tz(const char *value)
    {
        if (const char *old = std::getenv("TZ"))
            saved_ = old;
        if (value)
            setenv("TZ", value, 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ~scoped_tz()
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

#endif
