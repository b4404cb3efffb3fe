package tuvra;

/**
 * The Tuvra robot: wheel motors, LEDs, input and output lines, power, status and sensor arrays.
 *
 * <p>Every call is one command to the robot and one reply from it. Readings that fail (the robot
 * did not answer, or answered something else) return {@link #FAILED}; commands return whether the
 * robot acknowledged them. Use one thread at a time.
 */
public final class Tuvra {
    /** The value a reading returns when the robot did not give it. */
    public static final int FAILED = -1;

    private Tuvra() {}

    /**
     * Opens the link to the robot.
     *
     * @return the robot
     * @throws TuvraException when the board or the robot's device could not be opened
     */
    public static Tuvra open() throws TuvraException {
        NativeLibrary.load();
        if (initialiseTuvra() != 0) {
            throw new TuvraException("cannot open the robot device Tuvra:Robot");
        }
        return new Tuvra();
    }

    /** Sets the wheel speeds; true when the robot acknowledged. */
    public boolean setSpeed(int left, int right) {
        return setSpeedN(left, right) == 1;
    }

    /** Sets the wheel positions; true when the robot acknowledged. */
    public boolean setMotorPosition(int left, int right) {
        return setMotorPositionN(left, right) == 1;
    }

    /** Switches an LED on (true) or off; true when the robot acknowledged. */
    public boolean setLED(int led, boolean on) {
        return setLEDStateN(led, on ? 1 : 0) == 1;
    }

    /** Sets a digital output line; true when the robot acknowledged. */
    public boolean setDigitalOutput(int output, boolean high) {
        return setDigitalOutputN(output, high ? 1 : 0) == 1;
    }

    /** The left wheel's speed, or {@link #FAILED}. */
    public int getLeftMotorSpeed() {
        return getLeftMotorSpeedN();
    }

    /** The right wheel's speed, or {@link #FAILED}. */
    public int getRightMotorSpeed() {
        return getRightMotorSpeedN();
    }

    /** The left wheel's position, or {@link #FAILED}. */
    public int getLeftMotorPosition() {
        return getLeftMotorPositionN();
    }

    /** The right wheel's position, or {@link #FAILED}. */
    public int getRightMotorPosition() {
        return getRightMotorPositionN();
    }

    /** An analogue input's value, or {@link #FAILED}. */
    public int readAnalogueInput(int input) {
        return readAnalogueInputN(input);
    }

    /** A digital input's value, or {@link #FAILED}. */
    public int readDigitalInput(int input) {
        return readDigitalInputN(input);
    }

    /** The battery charge, or {@link #FAILED}. */
    public int getBatteryCharge() {
        return getBatteryChargeN();
    }

    /** A management sensor channel's raw value, or {@link #FAILED}. */
    public int readManagementSensor(int channel) {
        return readManagementSensorN(channel);
    }

    /** The battery voltage (channel 0 value × 20), or {@link #FAILED}. */
    public int getBatteryVoltage() {
        return getBatteryVoltageN();
    }

    /** The current the robot draws (channel 1 value × 8), or {@link #FAILED}. */
    public int getConsumptionCurrent() {
        return getConsumptionCurrentN();
    }

    /** The robot's temperature (channel 2 value / 10), or {@link #FAILED}. */
    public int getTemperature() {
        return getTemperatureN();
    }

    /** The left wheel motor's current (channel 3 value × 4), or {@link #FAILED}. */
    public int getLeftMotorCurrent() {
        return getLeftMotorCurrentN();
    }

    /** The right wheel motor's current (channel 4 value × 4), or {@link #FAILED}. */
    public int getRightMotorCurrent() {
        return getRightMotorCurrentN();
    }

    /** The battery's temperature (channel 5 value / 10), or {@link #FAILED}. */
    public int getBatteryTemperature() {
        return getBatteryTemperatureN();
    }

    /** Battery time left: charge × 60 / consumption current, or {@link #FAILED}. */
    public int getBatteryTimeLeft() {
        return getBatteryTimeLeftN();
    }

    /** Whether the left wheel motor reports an error (false also when the robot did not answer). */
    public boolean leftMotorError() {
        return leftMotorErrorN() == 1;
    }

    /** Whether the right wheel motor reports an error (false also when the robot did not answer). */
    public boolean rightMotorError() {
        return rightMotorErrorN() == 1;
    }

    /** The robot's OS and protocol versions, as "OS revision a.b Protocol c.d". */
    public String getSoftwareVersion() {
        return getSoftwareVersionN();
    }

    /** The 16 proximity sensors, or null when the robot did not give them. */
    public TuvraSensorReading readProximitySensors() {
        return readProximitySensorsN();
    }

    /** The 16 ambient-light sensors, or null when the robot did not give them. */
    public TuvraSensorReading readAmbientSensors() {
        return readAmbientSensorsN();
    }

    /** The 4 long-range sensors (2 a side), or null when the robot did not give them. */
    public TuvraSensorReading readLongRangeSensors() {
        return readLongRangeSensorsN();
    }

    /** Prints a number to standard output, as "%f" does, from native code. */
    public static void printFP(double value) {
        NativeLibrary.load();
        printFPN(value);
    }

    static native int initialiseTuvra();

    static native void printFPN(double value);

    static native int setSpeedN(int left, int right);

    static native int setMotorPositionN(int left, int right);

    static native int setLEDStateN(int led, int state);

    static native int turnLEDOnN(int led);

    static native int turnLEDOffN(int led);

    static native int setDigitalOutputN(int output, int state);

    static native int getLeftMotorSpeedN();

    static native int getRightMotorSpeedN();

    static native int getLeftMotorPositionN();

    static native int getRightMotorPositionN();

    static native int readAnalogueInputN(int input);

    static native int readDigitalInputN(int input);

    static native int getBatteryChargeN();

    static native int readManagementSensorN(int channel);

    static native int getBatteryVoltageN();

    static native int getConsumptionCurrentN();

    static native int getTemperatureN();

    static native int getLeftMotorCurrentN();

    static native int getRightMotorCurrentN();

    static native int getBatteryTemperatureN();

    static native int getBatteryTimeLeftN();

    static native int leftMotorErrorN();

    static native int rightMotorErrorN();

    static native String getSoftwareVersionN();

    static native TuvraSensorReading readProximitySensorsN();

    static native TuvraSensorReading readAmbientSensorsN();

    static native TuvraSensorReading readLongRangeSensorsN();
}
