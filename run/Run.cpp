// The run driver library; its classes arrive with the run driver.
