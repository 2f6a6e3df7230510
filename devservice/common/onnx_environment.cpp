// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/onnx_environment.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <onnxruntime_session_options_config_keys.h>

namespace {
int configuredThreads = 0;

std::once_flag firstSession;

// Debian's onnxruntime registers the ONNX operator schemas that its libonnx
// has registered already when it opens its first model, and libonnx writes
// some 570 "Schema error" lines to stderr about it, which would bury the
// service's own lines. That one call runs with stderr sent to /dev/null (at
// start, before the service does anything else).
template<typename Open>
auto withoutStderr(Open open)
{
	const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
	const int saved = quiet >= 0 ? ::dup(STDERR_FILENO) : -1;
	if (saved >= 0)
		::dup2(quiet, STDERR_FILENO);
	auto restore = [&] {
		if (saved >= 0) {
			::dup2(saved, STDERR_FILENO);
			::close(saved);
		}
		if (quiet >= 0)
			::close(quiet);
	};
	try {
		auto opened = open();
		restore();
		return opened;
	} catch (...) {
		restore();
		throw;
	}
}

int defaultThreads()
{
	return std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 2);
}
} // namespace

void OnnxEnvironment::configure(int threads)
{
	configuredThreads = threads;
}

OnnxEnvironment &OnnxEnvironment::instance()
{
	static OnnxEnvironment shared(configuredThreads > 0 ? configuredThreads : defaultThreads());
	return shared;
}

Ort::ThreadingOptions OnnxEnvironment::threadingOptions(int threads)
{
	Ort::ThreadingOptions options;
	options.SetGlobalIntraOpNumThreads(threads);
	options.SetGlobalInterOpNumThreads(1);
	// Idle pool threads sleep at once instead of spinning for the next request.
	options.SetGlobalSpinControl(0);
	return options;
}

OnnxEnvironment::OnnxEnvironment(int threads)
	: poolThreads(threads), environment(threadingOptions(threads), ORT_LOGGING_LEVEL_ERROR, "parlanta-devservice")
{
}

Ort::SessionOptions OnnxEnvironment::sessionOptions(Inputs inputs) const
{
	Ort::SessionOptions options;
	options.DisablePerSessionThreads();
	options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
	// No model gains from a memory pattern: it lays a run's tensors out in one
	// block, which the arena keeps beside what it holds already.
	options.DisableMemPattern();
	if (inputs == Inputs::VaryingShape) {
		options.DisableCpuMemArena();
	} else {
		// The weights outside the arena, so that it holds only the run's tensors.
		options.AddConfigEntry(kOrtSessionOptionsUseDeviceAllocatorForInitializers, "1");
	}
	return options;
}

std::unique_ptr<Ort::Session> OnnxEnvironment::open(const QString &path, Inputs inputs, QString *error)
{
	const QByteArray file = path.toLocal8Bit();
	auto openFile = [&] {
		return std::make_unique<Ort::Session>(environment, file.constData(), sessionOptions(inputs));
	};
	try {
		std::unique_ptr<Ort::Session> session;
		bool first = false;
		std::call_once(firstSession, [&] {
			first = true;
			session = withoutStderr(openFile);
		});
		return first ? std::move(session) : openFile();
	} catch (const Ort::Exception &e) {
		if (error)
			*error = QString::fromUtf8(e.what());
		return {};
	}
}
