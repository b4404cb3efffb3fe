package tuvra;

/**
 * The Tuvra robot: its wheel motors, LEDs, input and output lines, power, status and sensor
 * arrays.
 *
 * <pre>{@code
 * try (Tuvra robot = Tuvra.open()) {
 *     robot.setSpeed(20, 20);
 *     System.out.println("battery " + robot.getBatteryVoltage() + " mV");
 *     TuvraSensorReading near = robot.readProximitySensors();
 *     System.out.println("front left " + near.leftSensors[0]);
 * }   // close() stops the wheels
 * }</pre>
 *
 * <p><b>Failures.</b> Every call is one command line to the robot and one reply line from it
 * ({@link #getBatteryTimeLeft()} two). A reading returns exactly what the robot reported, -1
 * included; when the exchange fails (the board library reports an error or a timeout) or the
 * robot answers with a line that does not hold the reading, the call throws the unchecked {@link
 * TuvraException}, whose message names the command and the reason. A command ({@code setSpeed}
 * and the other setters) returns when the robot acknowledged it and throws {@link
 * TuvraException} when the exchange failed or the robot answered anything else. After {@link
 * #close()} every call throws {@link IllegalStateException}.
 *
 * <p><b>Arguments</b> go to the robot as given, in decimal: the robot alone checks and interprets
 * them, and the library changes none of them. A command the robot refuses shows as a {@link
 * TuvraException}.
 *
 * <p><b>Threads.</b> Any thread may call any method, and calls may overlap: each exchange with
 * the robot is atomic, so overlapping calls never take each other's replies. Two readings are two
 * exchanges, though: {@code getLeftMotorSpeed()} and {@code getRightMotorSpeed()} come from two
 * replies, and another thread's {@code setSpeed} may fall between them. {@link #close()} waits
 * for the calls under way and stops the wheels after them.
 *
 * <p><b>Stopping.</b> {@link #close()} stops the wheels. Until then a shutdown hook stops them
 * when the JVM exits: at the normal end of the program, after an uncaught exception, on SIGINT
 * (Ctrl-C) or SIGTERM; {@link #setStopOnExit(boolean)} turns that off. Nothing can stop them
 * when the JVM is killed (SIGKILL) or crashes, or on a signal when it runs with {@code -Xrs}.
 */
public final class Tuvra implements AutoCloseable {
    private final DeviceGuard guard;

    private Tuvra() {
        guard = new DeviceGuard("the robot", new Runnable() {
            @Override
            public void run() {
                sendCommand('D', 0, 0);
            }
        });
    }

    /**
     * Opens the link to the robot. A program may open it again; each object is closed on its own.
     *
     * @return the robot, whose wheels stop when it is closed or the JVM exits
     * @throws TuvraException when the board or the robot's device could not be opened
     */
    public static Tuvra open() {
        NativeLibrary.load();
        // Its diagnostic line must come after what the program printed before.
        System.out.flush();
        if (initialiseTuvra() != 0) {
            throw new TuvraException("cannot open the robot device Tuvra:Robot");
        }
        return new Tuvra();
    }

    /**
     * Stops the wheels (speed 0, 0) and closes this object; nothing happens when it is closed
     * already. Waits for calls under way on other threads.
     *
     * @throws TuvraException when the robot did not acknowledge the stop; the object is closed all
     *     the same
     */
    @Override
    public void close() {
        guard.close();
    }

    /**
     * Whether the shutdown hook stops the wheels when the JVM exits while this object is open
     * (on by default).
     *
     * @param on false to leave the wheels turning after the program ends
     */
    public void setStopOnExit(boolean on) {
        guard.setStopAtExit(on);
    }

    /**
     * Sets the speeds of the two wheels.
     *
     * @param left the left wheel's speed, in the robot's speed units (the simulated robot: position
     *     counts per second), negative backwards; the robot limits it to what its motors do
     * @param right the right wheel's speed, likewise
     * @throws TuvraException when the robot did not acknowledge the command
     */
    public void setSpeed(int left, int right) {
        command('D', left, right);
    }

    /**
     * Sets the position counters of the two wheels.
     *
     * @param left the left wheel's position, in the robot's position counts
     * @param right the right wheel's position, in the robot's position counts
     * @throws TuvraException when the robot did not acknowledge the command
     */
    public void setMotorPosition(int left, int right) {
        command('C', left, right);
    }

    /**
     * Switches an LED.
     *
     * @param led the LED's number as the robot numbers them (the simulated robot: 0 to 7)
     * @param on true for on, false for off
     * @throws TuvraException when the robot did not acknowledge the command
     */
    public void setLED(int led, boolean on) {
        command('L', led, on ? 1 : 0);
    }

    /**
     * Sets a digital output line.
     *
     * @param output the line's number as the robot numbers them (the simulated robot: 0 to 7)
     * @param high true for high (1), false for low (0)
     * @throws TuvraException when the robot did not acknowledge the command
     */
    public void setDigitalOutput(int output, boolean high) {
        command('Q', output, high ? 1 : 0);
    }

    /**
     * @return the left wheel's speed, in the robot's speed units, as {@link #setSpeed} sets them
     * @throws TuvraException when the robot did not give it
     */
    public int getLeftMotorSpeed() {
        return value('E', 0, 0);
    }

    /**
     * @return the right wheel's speed, in the robot's speed units
     * @throws TuvraException when the robot did not give it
     */
    public int getRightMotorSpeed() {
        return value('E', 1, 0);
    }

    /**
     * @return the left wheel's position, in the robot's position counts
     * @throws TuvraException when the robot did not give it
     */
    public int getLeftMotorPosition() {
        return value('H', 0, 0);
    }

    /**
     * @return the right wheel's position, in the robot's position counts
     * @throws TuvraException when the robot did not give it
     */
    public int getRightMotorPosition() {
        return value('H', 1, 0);
    }

    /**
     * @param input the analogue input's number as the robot numbers them (the simulated robot: 0
     *     to 7)
     * @return the input's value, in the robot's converter steps
     * @throws TuvraException when the robot did not give it
     */
    public int readAnalogueInput(int input) {
        return value('I', 0, input);
    }

    /**
     * @param input the digital input's number as the robot numbers them (the simulated robot: 0 to
     *     7, each reading back the digital output of its number)
     * @return the input's state as the robot reports it: 1 high, 0 low
     * @throws TuvraException when the robot did not give it
     */
    public int readDigitalInput(int input) {
        return value('Y', 0, input);
    }

    /**
     * @return the charge left in the battery, in milliampere-hours as the robot counts them
     * @throws TuvraException when the robot did not give it
     */
    public int getBatteryCharge() {
        return value('S', 0, 0);
    }

    /**
     * Reads one management channel unscaled: 0 battery voltage, 1 consumption current, 2
     * temperature, 3 and 4 the left and right motor currents, 5 battery temperature.
     *
     * @param channel the channel, 0 to 5 (the robot decides what other numbers give)
     * @return the channel's raw value, in the robot's converter steps
     * @throws TuvraException when the robot did not give it
     */
    public int readManagementSensor(int channel) {
        return value('M', 0, channel);
    }

    /**
     * @return the battery voltage in millivolts (channel 0 × 20)
     * @throws TuvraException when the robot did not give it
     */
    public int getBatteryVoltage() {
        return scaled(0);
    }

    /**
     * @return the current the robot draws, in milliamperes (channel 1 × 8)
     * @throws TuvraException when the robot did not give it
     */
    public int getConsumptionCurrent() {
        return scaled(1);
    }

    /**
     * @return the robot's temperature in whole degrees Celsius (channel 2 / 10, toward zero)
     * @throws TuvraException when the robot did not give it
     */
    public int getTemperature() {
        return scaled(2);
    }

    /**
     * @return the left wheel motor's current, in milliamperes (channel 3 × 4)
     * @throws TuvraException when the robot did not give it
     */
    public int getLeftMotorCurrent() {
        return scaled(3);
    }

    /**
     * @return the right wheel motor's current, in milliamperes (channel 4 × 4)
     * @throws TuvraException when the robot did not give it
     */
    public int getRightMotorCurrent() {
        return scaled(4);
    }

    /**
     * @return the battery's temperature in whole degrees Celsius (channel 5 / 10, toward zero)
     * @throws TuvraException when the robot did not give it
     */
    public int getBatteryTemperature() {
        return scaled(5);
    }

    /**
     * The battery time left at the present consumption: the charge × 60 / the consumption
     * current. Two exchanges, the charge first.
     *
     * @return whole minutes, rounded toward zero
     * @throws TuvraException when the robot did not give either reading, or the current is 0
     */
    public int getBatteryTimeLeft() {
        return guard.get(new DeviceGuard.Call<Integer>() {
            @Override
            public Integer call() {
                return readTimeLeft();
            }
        });
    }

    /**
     * @return whether the left wheel motor reports an error
     * @throws TuvraException when the robot did not give its error flags
     */
    public boolean leftMotorError() {
        return motorError(false);
    }

    /**
     * @return whether the right wheel motor reports an error
     * @throws TuvraException when the robot did not give its error flags
     */
    public boolean rightMotorError() {
        return motorError(true);
    }

    /**
     * @return the robot's OS and protocol versions, as {@code "OS revision 5.2 Protocol 1.0"}
     * @throws TuvraException when the board library could not ask the robot
     */
    public String getSoftwareVersion() {
        return guard.get(new DeviceGuard.Call<String>() {
            @Override
            public String call() {
                return readVersion();
            }
        });
    }

    /**
     * Reads the 16 proximity sensors in one exchange.
     *
     * @return 8 readings a side, in the robot's units (larger is nearer)
     * @throws TuvraException when the robot did not give all 16
     */
    public TuvraSensorReading readProximitySensors() {
        return sensors('N', 8);
    }

    /**
     * Reads the 16 ambient-light sensors in one exchange.
     *
     * @return 8 readings a side, in the robot's units
     * @throws TuvraException when the robot did not give all 16
     */
    public TuvraSensorReading readAmbientSensors() {
        return sensors('O', 8);
    }

    /**
     * Reads the 4 long-range sensors in one exchange.
     *
     * @return 2 readings a side, in the robot's units: {@code leftSensors[0]}, {@code
     *     leftSensors[1]}, {@code rightSensors[0]}, {@code rightSensors[1]}, each sensor at its
     *     own index (the robot reports each side's pair crosswise, sensor 1 first)
     * @throws TuvraException when the robot did not give all 4
     */
    public TuvraSensorReading readLongRangeSensors() {
        return sensors('V', 2);
    }

    /**
     * Prints a number to standard output as C's {@code "%f\n"} does (six decimals, a decimal point
     * in any locale), from native code, in its place among the program's own output. Needs no
     * open robot; any thread.
     *
     * @param value the number
     */
    public static void printFP(double value) {
        NativeLibrary.load();
        System.out.flush();
        printFPN(value);
    }

    private void command(final char letter, final int arg0, final int arg1) {
        guard.run(new Runnable() {
            @Override
            public void run() {
                sendCommand(letter, arg0, arg1);
            }
        });
    }

    private int value(final char letter, final int field, final int arg) {
        return guard.get(new DeviceGuard.Call<Integer>() {
            @Override
            public Integer call() {
                return readField(letter, field, arg);
            }
        });
    }

    private int scaled(final int channel) {
        return guard.get(new DeviceGuard.Call<Integer>() {
            @Override
            public Integer call() {
                return readScaled(channel);
            }
        });
    }

    private boolean motorError(final boolean right) {
        return guard.get(new DeviceGuard.Call<Boolean>() {
            @Override
            public Boolean call() {
                return readMotorError(right);
            }
        });
    }

    private TuvraSensorReading sensors(final char letter, int perSide) {
        int[] values = guard.get(new DeviceGuard.Call<int[]>() {
            @Override
            public int[] call() {
                return readSensors(letter);
            }
        });
        int[] left = new int[perSide];
        int[] right = new int[perSide];
        System.arraycopy(values, 0, left, 0, perSide);
        System.arraycopy(values, perSide, right, 0, perSide);
        return new TuvraSensorReading(left, right);
    }

    // The Java API's natives: each throws TuvraException with the reason where the robot did not
    // do or give what was asked.

    static native void sendCommand(char letter, int arg0, int arg1);

    static native int readField(char letter, int field, int arg);

    static native int readScaled(int channel);

    static native int readTimeLeft();

    static native boolean readMotorError(boolean right);

    static native String readVersion();

    /** The values of an array reply, the left side's elements first. */
    static native int[] readSensors(char letter);

    // The library's own natives, by their exported names.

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
