// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/onnx_environment.h"

#include <algorithm>
#include <thread>

namespace {
int configuredThreads = 0;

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

Ort::SessionOptions OnnxEnvironment::sessionOptions() const
{
	Ort::SessionOptions options;
	options.DisablePerSessionThreads();
	options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
	return options;
}

std::unique_ptr<Ort::Session> OnnxEnvironment::open(const QString &path, QString *error)
{
	try {
		return std::make_unique<Ort::Session>(environment, path.toLocal8Bit().constData(), sessionOptions());
	} catch (const Ort::Exception &e) {
		if (error)
			*error = QString::fromUtf8(e.what());
		return {};
	}
}
